#include "core/audio/audio_clip_source.h"
#include "core/audio/wav_format.h"
#include "core/platform/qt_audio_player.h"
#include "core/platform/qt_audio_recorder.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "support/fake_media.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace kestrune;

namespace {
// Widens each sample to int before abs, so -32768 gives 32768 instead of overflowing 16 bits.
// Returns 0 for empty input and ignores an odd last byte.
int peakOf(const QByteArray& samples)
{
    int peak = 0;
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(samples.constData() + i))));
    return peak;
}

// Caps the size of files this process writes, as a nearly full disk does, until it goes.
class FileSizeCap {
public:
    // Lowers only the soft limit, which the process may raise again up to the unchanged hard
    // limit. The cap holds for every file the process writes, so keep its scope short.
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_old);
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        rlimit capped = _old;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        // The limit goes back before the signal handler: in the other order a write in between
        // could still raise SIGXFSZ and kill the process.
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _previousHandler);
    }

private:
    rlimit _old{};
    void (*_previousHandler)(int) = nullptr;
};

bool waitForState(AudioPlayer& player, PlayerState state, int timeoutMs)
{
    return QTest::qWaitFor([&] { return player.state() == state; }, timeoutMs);
}
} // namespace

// The real recorder and player on Qt Multimedia, against the private PulseAudio of scripts/test:
// what is played into its null sink comes back from its virtual microphone.
class TestQtAudio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsSpeechFromTheMicrophone();
    void stopWithoutTakeAndRelease();
    void writeFailureEndsTheTake();
    void sequenceStreamIsTheTakesBackToBack();
    void playsASequenceThroughOneStream();
    void sequenceRefusesOtherFormats();
    void playsAFileToTheEnd();
    void playersComeAndGoMidLoad();
    void refusesASourceThatIsNotAudio();
    void playsAWebAddress();
};

void TestQtAudio::initTestCase()
{
    // A skip in initTestCase() skips all test functions of the class, so none of them needs its
    // own check.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("No private PulseAudio: run through scripts/test, which starts one with a virtual microphone.");
}

void TestQtAudio::recordsSpeechFromTheMicrophone()
{
    test::TestFolder folder;
    const QString path = folder.filePath("tmp/shadow_1.wav");
    QtAudioRecorder recorder;
    QVERIFY(test::waitFor(recorder.hasPermission()));
    QList<double> levels;
    connect(&recorder, &AudioLevelSource::levelReported, this, [&](double dbfs) { levels << dbfs; });
    recorder.subscribeLevelReports(80);

    test::waitFor(recorder.start(path));
    QVERIFY(test::waitFor(recorder.isRecording()));
    QProcess espeak;
    QProcess paplay;
    espeak.setStandardOutputProcess(&paplay);
    espeak.start("espeak-ng", {"--stdout", "-s", "170",
                               "Shadowing means speaking along with the speaker, word for word, at the same pace."});
    paplay.start("paplay", {}); // the WAV from its standard input, into the default (null) sink
    // The virtual microphone hands its first samples over up to a second late (the null
    // sink's latency), so the take runs until 2 s of samples are in rather than 2 s of clock.
    QVERIFY(QTest::qWaitFor([&] { return recorder.recordedMs() >= 2000; }, slowMachineMs));
    const auto stopped = test::waitFor(recorder.stop());
    QVERIFY(!test::waitFor(recorder.isRecording()));
    espeak.kill();
    paplay.kill();
    espeak.waitForFinished();
    paplay.waitForFinished();
    QCOMPARE(stopped, path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype dataBytes = bytes.size() - wav::headerBytes;
    QCOMPARE(bytes.left(wav::headerBytes), wav::header(quint32(dataBytes)));
    // 16 kHz mono 16-bit is 32 bytes per ms: the 2000 ms waited for make 64000 bytes, and 70000
    // leaves about 187 ms for samples that arrive before stop() takes effect.
    QVERIFY2(dataBytes >= 64000 && dataBytes < 70000, qPrintable(QString::number(dataBytes)));
    QCOMPARE(dataBytes % 2, 0);
    const int peak = peakOf(bytes.mid(wav::headerBytes));
    QVERIFY2(peak > 1000, qPrintable(QString::number(peak))); // about −30 dBFS

    // A report every 80 ms, loud while the speech plays.
    QVERIFY2(levels.size() >= 20, qPrintable(QString::number(levels.size())));
    const double loudest = *std::max_element(levels.begin(), levels.end());
    QVERIFY2(loudest > -30.0, qPrintable(QString::number(loudest)));
    recorder.releaseLevelReports();
}

// The disk fills during a take: the take ends with a clear error and leaves no file whose
// header claims samples that were never written.
void TestQtAudio::writeFailureEndsTheTake()
{
    test::TestFolder folder;
    const QString path = folder.filePath("tmp/shadow_full.wav");
    QtAudioRecorder recorder;
    QSignalSpy failed(&recorder, &AudioRecorder::takeFailed);
    {
        // Lives only in this block, also when the QVERIFY below returns early, so the next take is
        // not limited.
        FileSizeCap cap(8000); // a quarter of a second of samples
        test::waitFor(recorder.start(path));
        QVERIFY(QTest::qWaitFor([&] { return failed.size() > 0; }, slowMachineMs));
    }
    // One failure per take: samples that arrive after the failed write must not report it again.
    QCOMPARE(failed.size(), 1);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("Cannot write the recording file: ")), qPrintable(message));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!test::waitFor(recorder.isRecording()));
    QCOMPARE(test::waitFor(recorder.stop()), std::nullopt);

    // The next take records as usual.
    test::waitFor(recorder.start(path));
    // 300 ms is 9600 bytes, more than the 8000 allowed before, so this also shows that the cap is
    // gone.
    QVERIFY(QTest::qWaitFor([&] { return recorder.recordedMs() >= 300; }, slowMachineMs));
    QCOMPARE(test::waitFor(recorder.stop()), std::optional<QString>(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.left(wav::headerBytes), wav::header(quint32(bytes.size() - wav::headerBytes)));
}

// stop() without a take answers nullopt and does not throw. start() throws StateError both after
// dispose() and when the file's folder is missing; the second case needs a new recorder, because a
// disposed one refuses every start here.
void TestQtAudio::stopWithoutTakeAndRelease()
{
    test::TestFolder folder;
    QtAudioRecorder recorder;
    QCOMPARE(test::waitFor(recorder.stop()), std::nullopt);
    recorder.dispose();
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(recorder.start(folder.filePath("tmp/x.wav"))));
    QtAudioRecorder unwritable;
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(unwritable.start(folder.filePath("no/such/folder/x.wav"))));
    QVERIFY(!test::waitFor(unwritable.isRecording()));
}

void TestQtAudio::sequenceStreamIsTheTakesBackToBack()
{
    test::TestFolder folder;
    const QByteArray a = test::toneSamples(300, 440);
    const QByteArray b = test::toneSamples(450, 660);
    const QByteArray c = test::toneSamples(250, 880);
    test::writeRecordingWav(folder.filePath("a.wav"), a);
    test::writeRecordingWav(folder.filePath("b.wav"), b);
    // A clip as ffmpeg writes it: a LIST chunk between the format and the samples.
    QFile clip(folder.filePath("c.wav"));
    QVERIFY(clip.open(QIODevice::WriteOnly));
    QByteArray header = wav::header(quint32(c.size()));
    // Chunk sizes are little-endian: 0x0e = 14 is the text with its zero byte, and 0x1a = 26 is
    // INFOISFT (8) + the inner size field (4) + the text (14). The explicit 14 keeps the zero
    // byte, where a plain C string would end.
    const QByteArray list = QByteArray("LIST") + QByteArray::fromHex("1a000000") + "INFOISFT" + QByteArray::fromHex("0e000000")
        + QByteArray("Lavf59.27.100\0", 14);
    // Byte 36 is where the data chunk starts in a plain 44-byte header. The 34 inserted bytes move
    // the samples from 44 to 78, so a reader that skips a fixed header would return chunk bytes as
    // sound.
    header.insert(36, list);
    clip.write(header + c);
    clip.close();

    QCOMPARE(wav::sequenceSamples({folder.filePath("a.wav"), folder.filePath("b.wav"), folder.filePath("c.wav")}), a + b + c);
}

void TestQtAudio::playsASequenceThroughOneStream()
{
    test::TestFolder folder;
    QStringList takes;
    for (int i = 0; i < 3; ++i) {
        takes << folder.filePath(QStringLiteral("take%1.wav").arg(i));
        test::writeRecordingWav(takes.last(), test::toneSamples(250 + 100 * i, 440 + 220 * i));
    }
    // Listen to what reaches the null sink.
    QProcess monitor;
    monitor.start("parec", {"-d", "kestrune_sink.monitor", "--rate=16000", "--channels=1", "--format=s16le",
                            "--latency-msec=20"});
    QVERIFY(monitor.waitForStarted());
    // Lets parec connect to the monitor first; otherwise the beginning of the first tone could be
    // missed.
    QTest::qWait(400);

    QtAudioPlayer player;
    QSignalSpy states(&player, &AudioPlayer::stateChanged);
    test::waitFor(player.playSequence(takes));
    QCOMPARE(player.state(), PlayerState::playing);
    QVERIFY(waitForState(player, PlayerState::completed, 5000));
    // Every byte of the three takes went to the output: 250 + 350 + 450 ms.
    QCOMPARE(player.positionMs(), 1050);
    // Playing and completed, and nothing between: a restart for each take would add changes.
    QCOMPARE(states.size(), 2);

    // The last samples still have to pass through the sink and parec after the player reports
    // completed.
    QTest::qWait(400);
    monitor.terminate();
    monitor.waitForFinished();
    const QByteArray heard = monitor.readAllStandardOutput();
    // In 10 ms windows: the tones sound from the first loud window to the last one without a
    // quiet window between them, for as long as the three takes together.
    QList<bool> loud;
    // 320 bytes are 160 samples or 10 ms, over four periods of the lowest tone (440 Hz), so a
    // window inside a tone always contains a crest. An incomplete last window is dropped.
    for (qsizetype at = 0; at + 320 <= heard.size(); at += 320)
        loud << (peakOf(heard.mid(at, 320)) > 4000);
    const qsizetype first = loud.indexOf(true);
    const qsizetype last = loud.lastIndexOf(true);
    QVERIFY2(first >= 0, "nothing reached the sink");
    // For example, loud windows 40 to 144 give (144 - 40 + 1) * 10 = 1050 ms. The 30 ms tolerance
    // covers windows only partly filled at either end.
    QVERIFY2(std::abs((last - first + 1) * 10 - 1050) <= 30, qPrintable(QString::number((last - first + 1) * 10)));
    // A silence of 20 ms or more covers at least one whole window wherever it starts.
    QVERIFY2(!loud.mid(first, last - first + 1).contains(false), "a gap between the takes");

    player.stop();
    QCOMPARE(player.state(), PlayerState::idle);
}

void TestQtAudio::sequenceRefusesOtherFormats()
{
    test::TestFolder folder;
    QByteArray header = wav::header(3200);
    // Bytes 24 to 27 of a WAV header hold the sample rate; the format tag, channels and sample
    // size still match, so the rate is what gets refused.
    qToLittleEndian<quint32>(44100, header.data() + 24);
    QFile other(folder.filePath("cd.wav"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(header + QByteArray(3200, '\0'));
    other.close();
    test::writeRecordingWav(folder.filePath("ok.wav"), test::toneSamples(100));

    QtAudioPlayer player;
    QString message;
    try {
        // The good file comes first, so the check has to reach beyond the first file.
        test::waitFor(player.playSequence({folder.filePath("ok.wav"), folder.filePath("cd.wav")}));
    } catch (const StateError& error) {
        message = error.message();
    }
    QCOMPARE(message, "cd.wav is not a 16 kHz mono 16-bit WAV file (other sample format).");
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(player.playSequence({folder.filePath("gone.wav")})));
    QCOMPARE(player.state(), PlayerState::idle);
}

void TestQtAudio::playsAFileToTheEnd()
{
    test::TestFolder folder;
    const QString path = folder.filePath("word.wav");
    test::writeRecordingWav(path, test::toneSamples(400));
    QtAudioPlayer player;
    QList<PlayerState> states;
    connect(&player, &AudioPlayer::stateChanged, this, [&](PlayerState state) { states << state; });
    test::waitFor(player.setSource(AudioClipSource::file(path)));
    player.setVolume(1.0);
    player.seek(0);
    player.play();
    QVERIFY(waitForState(player, PlayerState::playing, 3000));
    QVERIFY(waitForState(player, PlayerState::completed, 5000));
    QCOMPARE(states.first(), PlayerState::playing);
    QCOMPARE(states.last(), PlayerState::completed);

    // Played again from the start.
    player.seek(0);
    player.play();
    QVERIFY(waitForState(player, PlayerState::playing, 3000));
    player.stop();
    QCOMPARE(player.state(), PlayerState::idle);
}

// Players come and go with the screens, some while their file still loads; the player made
// after them plays as usual.
void TestQtAudio::playersComeAndGoMidLoad()
{
    test::TestFolder folder;
    const QString path = folder.filePath("take.wav");
    test::writeRecordingWav(path, test::toneSamples(300));
    for (int round = 0; round < 6; ++round) {
        auto gone = std::make_unique<QtAudioPlayer>();
        if (round % 2 == 0)
            test::waitFor(gone->setSource(AudioClipSource::file(path)));
        else
            runDetached(gone->setSource(AudioClipSource::file(path)), QStringLiteral("a load cut short"));
        gone.reset();
    }
    QtAudioPlayer player;
    QList<PlayerState> states;
    connect(&player, &AudioPlayer::stateChanged, this, [&](PlayerState state) { states << state; });
    test::waitFor(player.setSource(AudioClipSource::file(path)));
    player.seek(0);
    player.play();
    QVERIFY(waitForState(player, PlayerState::completed, 5000));
    QCOMPARE(states.first(), PlayerState::playing);
}

void TestQtAudio::refusesASourceThatIsNotAudio()
{
    test::TestFolder folder;
    const QString path = folder.filePath("notes.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("plain words, no samples\n");
    file.close();
    QtAudioPlayer player;
    // Stays empty if setSource() does not throw, which fails the check at the end.
    QString message;
    try {
        test::waitFor(player.setSource(AudioClipSource::file(path)));
    } catch (const StateError& error) {
        message = error.message();
    }
    QVERIFY2(message.startsWith("Cannot play "), qPrintable(message));
}

void TestQtAudio::playsAWebAddress()
{
    test::ScriptedServer server;
    QByteArray wavBytes = wav::header(300 * 32) + test::toneSamples(300);
    server.on("GET", "/sample.wav", test::ScriptedReply{200, wavBytes.toStdString(), "audio/wav"});
    QtAudioPlayer player;
    test::waitFor(player.setSource(AudioSource{server.baseUrl().resolved(QUrl("/sample.wav"))}));
    player.play();
    QVERIFY(waitForState(player, PlayerState::completed, 8000));
    QVERIFY(server.requestCount("/sample.wav") >= 1);
}

QTEST_GUILESS_MAIN(TestQtAudio)
#include "tst_qt_audio.moc"
