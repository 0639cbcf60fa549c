// Replaying one word of a 6-second sentence recording: "firstReplay" times the word range, the
// ffmpeg cut and the start of playback (the player is playing); every iteration finds an empty
// clip cache. "cachedReplay" times the same with the clip already cut. "ffmpegOnly" times the
// bare ffmpeg run of one cut, the floor of a first replay. The real player needs a sound server
// (PulseAudio here).
#include "data/playback/user_recording_playback.h"
#include "core/audio/word_clip_cache.h"
#include "core/platform/qt_audio_player.h"
#include "support/fake_media.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
