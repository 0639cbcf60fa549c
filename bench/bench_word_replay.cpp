// Replaying one word of a 6-second sentence recording: "firstReplay" times the word range, the
// ffmpeg cut and the start of playback (the player is playing); every iteration finds an empty
// clip cache. "cachedReplay" times the same with the clip already cut. "ffmpegOnly" times the
// bare ffmpeg run of one cut, the floor of a first replay. "prefetchedReplay" opens the way the
// result screen does: every word's clip is cut in the background, and a word replayed 2 s later
// is timed; "prefetchAllMs" is how long cutting all twelve clips took, "notDoneAt2s" how often
// the cuts were not finished at the replay, "slowestMs" the slowest replay. The real player needs a
// sound server (PulseAudio here).
#include "data/playback/user_recording_playback.h"
#include "core/audio/word_clip_cache.h"
#include "core/platform/qt_audio_player.h"
#include "data/playback/word_clip_prefetch.h"
#include "support/fake_media.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>

using namespace kestrune;

namespace {

struct Setup {
    test::TestFolder folder;
    Platform platform = folder.platform();
    QString recording = folder.filePath(QStringLiteral("Documents/ep1_seg0.wav"));
    QList<WordAssessment> words;
    qint64 totalMs = 6000;
    QtAudioPlayer player;

    Setup()
    {
        QDir().mkpath(folder.filePath(QStringLiteral("Documents")));
        test::writeRecordingWav(recording, test::toneSamples(int(totalMs), 220));
        // Twelve words, every third without timing.
        for (int i = 0; i < 12; ++i) {
            WordAssessment word;
            word.word = QStringLiteral("word%1").arg(i);
            if (i % 3 != 1) {
                word.offsetMs = 200 + i * 480;
                word.durationMs = 400;
            }
            words << word;
        }
    }

    void replay(int index)
    {
        test::waitFor(UserRecordingPlayback::playWord(platform, words, {}, player, totalMs, recording, index, std::nullopt));
        if (!QTest::qWaitFor([this] { return player.state() == PlayerState::playing; }, 5000))
            qFatal("playback did not start");
    }

    void clearCache()
    {
        QDir(WordClipCache::cacheDirectory(platform.paths->temporaryDir())).removeRecursively();
    }
};

void firstReplay(benchmark::State& state)
{
    Setup setup;
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.player.stop();
        setup.clearCache();
        index = (index + 1) % setup.words.size();
        state.ResumeTiming();
        setup.replay(index);
    }
    setup.player.stop();
}

void cachedReplay(benchmark::State& state)
{
    Setup setup;
    setup.replay(5);
    for (auto _ : state) {
        state.PauseTiming();
        setup.player.stop();
        state.ResumeTiming();
        setup.replay(5);
    }
    setup.player.stop();
}

void prefetchedReplay(benchmark::State& state)
{
    Setup setup;
    // The output is opened once beforehand, as in cachedReplay: what is timed is the replay.
    setup.replay(0);
    int index = 0;
    double allMs = 0;
    double slowestMs = 0;
    int late = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.player.stop();
        setup.clearCache();
        index = (index + 5) % setup.words.size();
        WordClipPrefetch prefetch(setup.platform);
        QElapsedTimer opened;
        opened.start();
        prefetch.start(setup.recording, setup.totalMs, setup.words);
        const bool doneIn2s = QTest::qWaitFor([&prefetch] { return !prefetch.isRunning(); }, 2000);
        const qint64 doneAt = opened.elapsed();
        QTest::qWait(int(std::max<qint64>(0, 2000 - opened.elapsed())));
        state.ResumeTiming();
        QElapsedTimer replay;
        replay.start();
        setup.replay(index);
        slowestMs = std::max(slowestMs, replay.nsecsElapsed() / 1e6);
        state.PauseTiming();
        if (!doneIn2s) {
            ++late;
            if (!QTest::qWaitFor([&prefetch] { return !prefetch.isRunning(); }, 10000))
                qFatal("the prefetch did not finish");
        }
        allMs += double(doneIn2s ? doneAt : opened.elapsed());
        state.ResumeTiming();
    }
    setup.player.stop();
    state.counters["prefetchAllMs"] = benchmark::Counter(allMs, benchmark::Counter::kAvgIterations);
    state.counters["notDoneAt2s"] = double(late);
    state.counters["slowestMs"] = slowestMs;
}

void ffmpegOnly(benchmark::State& state)
{
    Setup setup;
    SystemProcessRunner runner;
    const QString clip = setup.folder.filePath(QStringLiteral("tmp/clip.wav"));
    const QStringList arguments = WordClipCache::ffmpegArguments(setup.recording, 1250, 1610, clip);
    for (auto _ : state) {
        const ProcessResult result = test::waitFor(runner.run(QStringLiteral("ffmpeg"), arguments));
        if (result.exitCode != 0)
            qFatal("ffmpeg failed: %s", qPrintable(result.standardError));
    }
}

} // namespace

BENCHMARK(ffmpegOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(firstReplay)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(cachedReplay)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(prefetchedReplay)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
