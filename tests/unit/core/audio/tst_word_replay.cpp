/*
 * Cuts single words out of a recording with the real ffmpeg and checks which sound reaches the
 * player. init() gives each test a fresh folder, a three-second recording and a runner that counts
 * its runs, so a test can tell a new cut from a reused clip and compare the clip byte for byte
 * with the source samples. Failures that ffmpeg cannot be made to produce on demand come from
 * scripted runners. Playback goes to a fake player whose log of calls shows both the order of the
 * steps and that a refused request never reached it.
 */
#include "core/audio/audio_clip_source.h"
#include "data/playback/user_recording_playback.h"
#include "core/audio/wav_format.h"
#include "core/audio/word_clip_cache.h"
#include "core/util/app_exception.h"
#include "support/fake_media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace kestrune;
using Playback = UserRecordingPlayback;

namespace {
// The message of the StateError a task raises, or a marker when it raises none.
template <class T>
QString stateErrorOf(QCoro::Task<T> task)
{
    try {
        // Only a StateError becomes text here. Another exception type passes through and fails the
        // test, so a wrong error class cannot look like a wrong message.
        test::waitFor(std::move(task));
    } catch (const StateError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// A runner that answers without running anything.
class ScriptedRunner final : public ProcessRunner {
public:
    // Writes no file, so even a result with exit code 0 leaves the caller without a clip. The test
    // fills in result before the call.
    QCoro::Task<ProcessResult> run(QString, QStringList) override
    {
        ++runs;
        co_return result;
    }
    ProcessResult result;
    int runs = 0;
};

// An ffmpeg stand-in that fails after writing a kilobyte of noise into its output file.
class FailingHalfwayRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString, QStringList arguments) override
    {
        ++runs;
        // The output file is the last ffmpeg argument, the order that argumentsInOrder pins down.
        // If that order changed, this runner would write its noise somewhere else.
        output = arguments.last();
        QFile file(output);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray(1024, 'x'));
        // The trailing newline is deliberate input: the error text expected by
        // failedRunLeavesNoClip has none, so the message must be trimmed on the way.
        co_return ProcessResult{1, {}, QStringLiteral("Error while filtering: Cannot allocate memory\n")};
    }
    QString output;
    int runs = 0;
};

// QVERIFY returns from the function it stands in, so a failed open ends this helper and marks the
// test as failed, but the caller carries on. The bytes are on disk once the helper returns,
// because the QFile closes as it goes out of scope.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

// Word clips cut by the real ffmpeg, and the playback of takes, recordings and single words.
class TestWordReplay : public QObject {
    Q_OBJECT

private slots:
    void init();
    void clipFileName_data();
    void clipFileName();
    void secondsArgument_data();
    void secondsArgument();
    void argumentsInOrder();
    void cutsOnceThenReusesTheClip();
    void overlappingExtractsShareOneRun();
    void bareHeaderLeftoverIsCutAgain();
    void failedRunLeavesNoClip();
    void reRecordedSegmentIsCutAgain();
    void sourceThatIsNotAudio();
    void ffmpegMissingFromPath();
    void refusedBeforeRunning_data();
    void refusedBeforeRunning();
    void silentFailures_data();
    void silentFailures();
    void fileSourceIsAnAbsoluteFileUrl();
    void playFileAndPlayFull();
    void playWordCutsAndPlaysTheRange();
    void playWordPrefersThePractiseTake();
    void playWordRefusesClipsUnder40Ms();
    void playWordWithoutRecording();

private:
    // Replaced by init() before each test function and data row, so no cached clip carries over
    // from one to the next.
    std::unique_ptr<test::TestFolder> _folder;
    std::shared_ptr<test::CountingProcessRunner> _ffmpeg;
    QString _recording;
    QByteArray _samples;
};

void TestWordReplay::init()
{
    _folder = std::make_unique<test::TestFolder>();
    _ffmpeg = std::make_shared<test::CountingProcessRunner>(std::make_shared<SystemProcessRunner>());
    _recording = _folder->filePath(QStringLiteral("ep12_seg3.wav"));
    // Two tones, 2000 ms at one pitch and 1000 ms at another, at 32 bytes per millisecond: 96000
    // bytes in all. The tests slice this array to get the samples a clip must contain.
    _samples = test::toneSamples(2000, 330) + test::toneSamples(1000, 880);
    test::writeRecordingWav(_recording, _samples);
}

void TestWordReplay::clipFileName_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("word key") << "v9_ep12_seg3_w4_1250_1610" << "v9_ep12_seg3_w4_1250_1610.wav";
    QTest::newRow("dash and dot kept") << "a-b.c" << "a-b.c.wav";
    QTest::newRow("space and colon") << "ep 1:2" << "ep_1_2.wav";
    QTest::newRow("non-ASCII letter") << "caf\u00e9" << "caf_.wav";
    // The character takes two UTF-16 units in a QString but must give one underscore, so the
    // replacement works on code points. The literal is split before "b" because a hex escape would
    // otherwise take the b as another digit.
    QTest::newRow("character outside the BMP is one") << QString::fromUtf8("a\xF0\x9F\x98\x80" "b") << "a_b.wav";
    // Dots are kept, so "../x\y" still begins with two dots. Replacing both kinds of slash is what
    // keeps the result a plain file name inside the cache folder.
    QTest::newRow("separators cannot leave the folder") << "../x\\y" << ".._x_y.wav";
}

void TestWordReplay::clipFileName()
{
    QFETCH(QString, key);
    QTEST(WordClipCache::clipFileName(key), "name");
}

// Seconds with exactly three decimals and no split into minutes or hours: 3723456 ms becomes
// 3723.456.
void TestWordReplay::secondsArgument_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("zero") << qint64(0) << "0.000";
    QTest::newRow("one millisecond") << qint64(1) << "0.001";
    QTest::newRow("word start") << qint64(1250) << "1.250";
    QTest::newRow("word length") << qint64(360) << "0.360";
    QTest::newRow("minutes") << qint64(3723456) << "3723.456";
}

void TestWordReplay::secondsArgument()
{
    QFETCH(qint64, ms);
    QTEST(WordClipCache::secondsArgument(ms), "seconds");
}

void TestWordReplay::argumentsInOrder()
{
    // The option -t takes a length, not an end time, so the range 1250 to 1610 gives -ss 1.250 and
    // -t 0.360. The output options after the input fix the format to 16-bit mono at 16000 Hz,
    // which the 32 bytes per millisecond used in these tests rest on.
    QCOMPARE(WordClipCache::ffmpegArguments("in.wav", 1250, 1610, "out.wav"),
             QStringList({"-y", "-hide_banner", "-loglevel", "error", "-i", "in.wav", "-ss", "1.250", "-t", "0.360",
                          "-vn", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "1", "out.wav"}));
}

void TestWordReplay::cutsOnceThenReusesTheClip()
{
    const QString key = QStringLiteral("v9_ep12_seg3_w4_1250_1610");
    const QString clip = test::waitFor(WordClipCache::extract(_ffmpeg, _folder->filePath("tmp"), key, 1250, 1610, _recording));
    QCOMPARE(clip, QDir(_folder->filePath("tmp/word_clips")).filePath(key + ".wav"));
    QCOMPARE(_ffmpeg->runs, 1);
    // ffmpeg wrote beside the clip under a passing name that is gone now.
    const QString written = _ffmpeg->argumentLists.first().last();
    QCOMPARE(_ffmpeg->argumentLists.first(), WordClipCache::ffmpegArguments(_recording, 1250, 1610, written));
    QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(clip).absolutePath());
    // The passing name needs the .wav ending as well, because ffmpeg picks the output container
    // from the extension.
    QVERIFY(written != clip && written.endsWith(".wav"));
    QVERIFY(!QFileInfo::exists(written));
    QCOMPARE(QDir(QFileInfo(clip).absolutePath()).entryList(QDir::Files), QStringList({key + ".wav"}));
    // Exactly the samples of the range, in the recording format.
    QCOMPARE(wav::readSamples(clip), _samples.mid(1250 * 32, 360 * 32));

    const QString again = test::waitFor(WordClipCache::extract(_ffmpeg, _folder->filePath("tmp"), key, 1250, 1610, _recording));
    QCOMPARE(again, clip);
    // The count is still 1, so the second call was answered from the file on disk.
    QCOMPARE(_ffmpeg->runs, 1);
}

void TestWordReplay::overlappingExtractsShareOneRun()
{
    const QString tmp = _folder->filePath("tmp");
    // Both calls are made before either is awaited. Awaiting the first one here would turn this
    // into a plain cache hit and no longer test two requests that overlap.
    auto first = WordClipCache::extract(_ffmpeg, tmp, "k", 0, 500, _recording);
    auto second = WordClipCache::extract(_ffmpeg, tmp, "k", 0, 500, _recording);
    const QString a = test::waitFor(std::move(first));
    const QString b = test::waitFor(std::move(second));
    QCOMPARE(a, b);
    QCOMPARE(_ffmpeg->runs, 1);
    // The length is a lower bound because wavDurationMs works from the file size and ffmpeg adds a
    // 34-byte chunk: 500 ms of samples measure 501 ms.
    QCOMPARE(Playback::wavDurationMs(a).value_or(0) >= 500, true);
}

void TestWordReplay::bareHeaderLeftoverIsCutAgain()
{
    const QString tmp = _folder->filePath("tmp");
    // No extract has run yet in this folder, so the cache directory has to be made by hand before
    // a leftover can be put in it.
    QDir().mkpath(WordClipCache::cacheDirectory(tmp));
    const QString clip = QDir(WordClipCache::cacheDirectory(tmp)).filePath("left.wav");
    // A header with no samples behind it. The file exists under the clip's final name, so a check
    // for existence alone would serve silence instead of cutting again.
    writeBytes(clip, wav::header(0));
    QCOMPARE(test::waitFor(WordClipCache::extract(_ffmpeg, tmp, "left", 100, 400, _recording)), clip);
    QCOMPARE(_ffmpeg->runs, 1);
    QCOMPARE(wav::readSamples(clip), _samples.mid(100 * 32, 300 * 32));
}

void TestWordReplay::failedRunLeavesNoClip()
{
    const QString tmp = _folder->filePath("tmp");
    const QString key = QStringLiteral("v9_ep12_seg3_w0_0_400");
    // Its kilobyte of output is longer than a bare WAV header, so a size check alone would accept
    // it as a clip. The exit code has to decide.
    auto failing = std::make_shared<FailingHalfwayRunner>();
    QCOMPARE(stateErrorOf(WordClipCache::extract(failing, tmp, key, 0, 400, _recording)),
             "ffmpeg: Error while filtering: Cannot allocate memory");
    QCOMPARE(failing->runs, 1);
    // Neither the kilobyte under the passing name nor anything under the clip's name is kept.
    const QDir clips(WordClipCache::cacheDirectory(tmp));
    QVERIFY(!QFileInfo::exists(failing->output));
    QVERIFY(clips.entryList(QDir::Files).isEmpty());

    // The next replay cuts a real clip instead of serving the broken one.
    const QString clip = test::waitFor(WordClipCache::extract(_ffmpeg, tmp, key, 0, 400, _recording));
    // The failing runner keeps its own count, so this 1 is the new cut alone.
    QCOMPARE(_ffmpeg->runs, 1);
    QCOMPARE(wav::readSamples(clip), _samples.mid(0, 400 * 32));
}

void TestWordReplay::reRecordedSegmentIsCutAgain()
{
    test::FakeAudioPlayer player;
    Platform platform = _folder->platform();
    platform.processes = _ffmpeg;
    // One word with an offset of 200 ms and a duration of 400 ms. The range is computed once,
    // since neither the total length nor the timing changes with the retake.
    const QList<WordAssessment> words{WordAssessment{"again", 0, 200, 400, {}}};
    const auto range = Playback::wordRange(0, 3000, words);

    test::waitFor(Playback::playWord(platform, words, {}, player, 3000, _recording, 0, std::nullopt));
    const QString firstClip = player.source->url.toLocalFile();
    QCOMPARE(wav::readSamples(firstClip), _samples.mid(range.start * 32, (range.end - range.start) * 32));

    // The segment is recorded again: same file name, same length, other sound, a later time.
    const QByteArray retake = test::toneSamples(3000, 550);
    // Equal sizes rule out the file size as the thing that tells the two recordings apart. Only
    // the modification time is left to change the clip's key.
    QCOMPARE(retake.size(), _samples.size());
    const QDateTime before = QFileInfo(_recording).lastModified();
    test::writeRecordingWav(_recording, retake);
    {
        // Opened without Truncate so that the new samples stay, and opened at all because
        // setFileTime works on an open file. The time is set five seconds ahead since both writes
        // could otherwise fall within one tick of a coarse file clock. The block closes the file
        // before playback reads it.
        QFile file(_recording);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
    }

    test::waitFor(Playback::playWord(platform, words, {}, player, 3000, _recording, 0, std::nullopt));
    QCOMPARE(_ffmpeg->runs, 2);
    const QString secondClip = player.source->url.toLocalFile();
    // The clip path itself must differ. Were it the same, the old cut would be found under it and
    // the learner would hear the earlier take.
    QVERIFY(secondClip != firstClip);
    QCOMPARE(wav::readSamples(secondClip), retake.mid(range.start * 32, (range.end - range.start) * 32));
}

void TestWordReplay::sourceThatIsNotAudio()
{
    const QString notAudio = _folder->filePath("notes.wav");
    // The file exists and the range is valid, so the checks made before a run let it through and
    // ffmpeg itself has to refuse it.
    writeBytes(notAudio, "these are words, not samples\n");
    const QString message = stateErrorOf(WordClipCache::extract(_ffmpeg, _folder->filePath("tmp"), "bad", 0, 100, notAudio));
    // Only the start of the message and one phrase are compared, because the rest is ffmpeg's own
    // wording.
    QVERIFY2(message.startsWith("ffmpeg: ") && message.contains("Invalid data found when processing input"), qPrintable(message));
    QVERIFY(message == message.trimmed());
}

void TestWordReplay::ffmpegMissingFromPath()
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", _folder->path().toLocal8Bit()); // a folder without ffmpeg
    const QString message = stateErrorOf(WordClipCache::extract(_ffmpeg, _folder->filePath("tmp"), "k", 0, 100, _recording));
    // Restored before the comparison: QCOMPARE returns from the function on a mismatch, and the
    // tests after this one need the real PATH to find ffmpeg.
    qputenv("PATH", path);
    QCOMPARE(message, "ffmpeg is not on PATH. Install from https://ffmpeg.org/download.html and restart the app.");
}

void TestWordReplay::refusedBeforeRunning_data()
{
    QTest::addColumn<bool>("sourceExists");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QString>("message");
    // This row has a valid range and the other two have an existing file, so each message can come
    // from one cause only. A range of equal start and end counts as invalid.
    QTest::newRow("missing recording") << false << qint64(0) << qint64(100) << "Recording file not found.";
    QTest::newRow("empty range") << true << qint64(100) << qint64(100) << "Invalid word clip range.";
    QTest::newRow("backwards range") << true << qint64(200) << qint64(100) << "Invalid word clip range.";
}

void TestWordReplay::refusedBeforeRunning()
{
    QFETCH(bool, sourceExists);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    const QString source = sourceExists ? _recording : _folder->filePath("nothing.wav");
    QTEST(stateErrorOf(WordClipCache::extract(_ffmpeg, _folder->filePath("tmp"), "k", start, end, source)), "message");
    // No process was started, so the refusal came from the checks and not from ffmpeg.
    QCOMPARE(_ffmpeg->runs, 0);
}

void TestWordReplay::silentFailures_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<QString>("message");
    // Blank error output counts as none, and the message then falls back to the exit code. Exit
    // code 0 is no success either when there is no clip to show for it.
    QTest::newRow("failed without a word") << 1 << " \n" << "ffmpeg could not create word clip (exit 1).";
    QTest::newRow("succeeded without a clip") << 0 << "" << "ffmpeg could not create word clip (exit 0).";
    QTest::newRow("reported") << 8 << "  Conversion failed!\n" << "ffmpeg: Conversion failed!";
}

void TestWordReplay::silentFailures()
{
    QFETCH(int, exitCode);
    QFETCH(QString, standardError);
    auto runner = std::make_shared<ScriptedRunner>();
    runner->result = {exitCode, {}, standardError};
    QTEST(stateErrorOf(WordClipCache::extract(runner, _folder->filePath("tmp"), "k", 0, 100, _recording)), "message");
    QCOMPARE(runner->runs, 1);
}

void TestWordReplay::fileSourceIsAnAbsoluteFileUrl()
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(_folder->path());
    const AudioSource source = AudioClipSource::file("clips/a b.wav");
    // The working directory is put back before the comparison, so the test passes only if the path
    // was made absolute at the time of the call and not when the URL is read.
    QDir::setCurrent(previous);
    QCOMPARE(source.url, QUrl::fromLocalFile(QDir(_folder->path()).absoluteFilePath("clips/a b.wav")));
    QVERIFY(source.url.isLocalFile());
}

void TestWordReplay::playFileAndPlayFull()
{
    test::FakeAudioPlayer player;
    int setterCalls = 0;
    // Starts out holding a connection, so that finding it empty later proves the setter was handed
    // an empty value.
    std::optional<QMetaObject::Connection> handed = QMetaObject::Connection();
    auto setter = [&](std::optional<QMetaObject::Connection> subscription) {
        ++setterCalls;
        handed = subscription;
    };
    test::waitFor(Playback::playFile(setter, _recording, player));
    QCOMPARE(setterCalls, 1);
    QVERIFY(!handed);
    const QString url = QUrl::fromLocalFile(_recording).toString();
    QCOMPARE(player.calls, QStringList({"stop", "volume 1", "source " + url, "seek 0", "play"}));

    player.calls.clear();
    test::waitFor(Playback::playFull(player, _recording));
    QCOMPARE(player.calls, QStringList({"stop", "volume 1", "source " + url, "seek 0", "play"}));

    player.calls.clear();
    const QString missing = _folder->filePath("gone.wav");
    QCOMPARE(stateErrorOf(Playback::playFile(setter, missing, player)), "Audio file not found.");
    QCOMPARE(stateErrorOf(Playback::playFull(player, missing)), "No recording available for this segment.");
    // Still 1 from the first playFile: a missing file is refused before the setter is called, and
    // the empty call log shows the player was not even stopped.
    QCOMPARE(setterCalls, 1);
    QVERIFY(player.calls.isEmpty());

    // A source the player refuses passes its error through.
    player.failSource = true;
    QVERIFY(stateErrorOf(Playback::playFull(player, _recording)).startsWith("Cannot play "));
}

void TestWordReplay::playWordCutsAndPlaysTheRange()
{
    test::FakeAudioPlayer player;
    Platform platform = _folder->platform();
    platform.processes = _ffmpeg;
    WordAssessment hello;
    hello.word = "Hello";
    hello.offsetMs = 100;
    hello.durationMs = 300;
    WordAssessment world;
    world.word = "world";
    world.offsetMs = 450;
    world.durationMs = 350;
    const QList<WordAssessment> words{hello, world};

    test::waitFor(Playback::playWord(platform, words, {}, player, 3000, _recording, 1, std::nullopt));
    const auto range = Playback::wordRange(1, 3000, words);
    const QString clip = QDir(_folder->filePath("tmp/word_clips")).filePath(Playback::wordClipKey(_recording, 1, range) + ".wav");
    // The key above comes from the code under test, so its layout is spelled out here as well:
    // name, size and modification time of the recording, then word index and range.
    QVERIFY(clip.contains(QStringLiteral("/v9_ep12_seg3_%1_%2_w1_%3_%4.wav")
                              .arg(QFileInfo(_recording).size())
                              .arg(QFileInfo(_recording).lastModified().toMSecsSinceEpoch())
                              .arg(range.start)
                              .arg(range.end)));
    QCOMPARE(_ffmpeg->runs, 1);
    QCOMPARE(player.calls, QStringList({"stop", "volume 1", "source " + QUrl::fromLocalFile(clip).toString(), "seek 0", "play"}));
    QCOMPARE(wav::readSamples(clip), _samples.mid(range.start * 32, (range.end - range.start) * 32));

    // The same word again costs no cut.
    test::waitFor(Playback::playWord(platform, words, {}, player, 3000, _recording, 1, std::nullopt));
    QCOMPARE(_ffmpeg->runs, 1);
}

void TestWordReplay::playWordPrefersThePractiseTake()
{
    test::FakeAudioPlayer player;
    Platform platform = _folder->platform();
    platform.processes = _ffmpeg;
    const QString take = _folder->filePath("tmp/word_1.wav");
    test::writeRecordingWav(take, test::toneSamples(300));
    // There are no word timings, yet the take plays whole and nothing is cut.
    test::waitFor(Playback::playWord(platform, {}, {}, player, 3000, _recording, 0, take));
    QCOMPARE(_ffmpeg->runs, 0);
    QVERIFY(player.calls.contains("source " + QUrl::fromLocalFile(take).toString()));

    // A take that is gone falls back to cutting the recording.
    player.calls.clear();
    // word_2.wav was never written. Without word timings the fallback range is 0 to 500 ms, and
    // that is what gets cut.
    test::waitFor(Playback::playWord(platform, {}, {}, player, 3000, _recording, 0, _folder->filePath("tmp/word_2.wav")));
    QCOMPARE(_ffmpeg->runs, 1);
    QVERIFY(player.calls.last() == "play");
}

void TestWordReplay::playWordRefusesClipsUnder40Ms()
{
    // ffmpeg adds a 34-byte LIST chunk, which the length rule counts: 38 ms of samples measure
    // 39 ms, 39 ms of samples measure 40 ms.
    test::FakeAudioPlayer player;
    Platform platform = _folder->platform();
    platform.processes = _ffmpeg;
    const QList<WordAssessment> words{WordAssessment{"a", 0, {}, {}, {}}};
    // Each branch below checks its own case, so these counters prove that both sides of the 40 ms
    // limit were reached.
    int refused = 0;
    int played = 0;
    for (int samplesMs : {38, 39}) {
        const QString recording = _folder->filePath(QStringLiteral("short%1.wav").arg(samplesMs));
        // 38 ms are 1216 bytes, 1250 with the chunk, and 1250 / 32 rounds to 39. 39 ms are 1248
        // bytes, 1282 with the chunk, which round to 40.
        test::writeRecordingWav(recording, test::toneSamples(samplesMs));
        player.calls.clear();
        const QString message = stateErrorOf(Playback::playWord(platform, words, {}, player, samplesMs, recording, 0, std::nullopt));
        const auto range = Playback::wordRange(0, samplesMs, words);
        const QString clip = QDir(_folder->filePath("tmp/word_clips"))
                                 .filePath(Playback::wordClipKey(recording, 0, range) + ".wav");
        // The clip is measured after a refusal too, so a clip that is too short stays on disk. The
        // value -1 stands for a clip that cannot be measured and fails the check for 39.
        const qint64 measured = Playback::wavDurationMs(clip).value_or(-1);
        if (measured < 40) {
            QCOMPARE(measured, 39);
            QCOMPARE(message, "Word clip too short (39ms). Try again.");
            QVERIFY(player.calls.isEmpty());
            ++refused;
        } else {
            QCOMPARE(measured, 40);
            QCOMPARE(message, "<no error>");
            QCOMPARE(player.calls.last(), "play");
            ++played;
        }
    }
    QCOMPARE(refused, 1);
    QCOMPARE(played, 1);
}

void TestWordReplay::playWordWithoutRecording()
{
    test::FakeAudioPlayer player;
    Platform platform = _folder->platform();
    platform.processes = _ffmpeg;
    QCOMPARE(stateErrorOf(Playback::playWord(platform, {}, {}, player, 3000, std::nullopt, 0, std::nullopt)),
             "No recording available for this word.");
    // Both paths are given but neither file exists. The result must be the same message as with no
    // path at all, without a run of ffmpeg.
    QCOMPARE(stateErrorOf(Playback::playWord(platform, {}, {}, player, 3000, _folder->filePath("gone.wav"), 0,
                                             _folder->filePath("gone_take.wav"))),
             "No recording available for this word.");
    QCOMPARE(_ffmpeg->runs, 0);
}

QTEST_GUILESS_MAIN(TestWordReplay)
#include "tst_word_replay.moc"
