// Leaving a screen while the speaker's studio runs, on the real parts: kestrune-server with a local
// test video, a Qt WebEngine player, the real audio player and the test run's microphone. Every
// run of the studio (a loop, speaker-then-me, an Along take) is cut short by every way off the
// screen; the program must go on, at the place the learner asked for.
#include "app/app.h"
#include "app/app_container.h"
#include "core/audio/wav_format.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/db/tables.h"
#include "data/repositories/podcast_repository.h"
#include "data/user/studio_settings.h"
#include "features/shadow/assessment_result_screen.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/segment_practice_screen.h"
#include "features/shadow/speaker_studio.h"
#include "support/fake_speech_engine.h"
#include "support/real_server.h"
#include "support/test_support.h"
#include "ui/buttons.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cmath>
#include <cstdio>

using namespace kestrune;

namespace {

const QString videoId = QStringLiteral("e2eLeaveTalk");

// The ways off a screen a learner has.
enum class Leave { Left, Right, Escape, Back, Close };
// What runs when the learner leaves.
enum class Run { Loop, SpeakerThenMe, Along, ResultSpeakerThenMe };

// A second of a tone, as a kept take of a segment.
void keepTake(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile take(path);
    if (!take.open(QIODevice::WriteOnly))
        qFatal("cannot write the take");
    QByteArray samples(32000, '\0');
    for (int i = 0; i < 16000; ++i) {
        const auto v = qint16(8000 * std::sin(i * 2 * M_PI * 440 / 16000));
        samples[2 * i] = char(v & 0xff);
        samples[2 * i + 1] = char((v >> 8) & 0xff);
    }
    take.write(wav::header(samples.size()));
    take.write(samples);
}

struct Learner {
    test::TestFolder folder;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<KestruneApp> window;
    qint64 episode = 0;

    explicit Learner(const QUrl& backend)
    {
        Platform platform = folder.platform();
        platform.createSpeech = [] { return std::make_unique<test::FakeSpeechEngine>(); };
        AppContainerOverrides overrides;
        overrides.platform = platform;
        overrides.backendBaseUrl = backend;
        container = std::make_unique<AppContainer>(std::move(overrides));
        window = std::make_unique<KestruneApp>(*container);
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window->resize(800, 600);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the window was not shown");
    }
    ~Learner()
    {
        window.reset();
        container.reset();
    }

    // Three segments of the test video; the middle one has a scored take on disk.
    void addEpisode()
    {
        EpisodePatch e;
        e.guid = QStringLiteral("https://www.youtube.com/watch?v=") + videoId;
        e.audioUrl = e.guid;
        e.title = QStringLiteral("Leave talk");
        e.fromYoutube = true;
        episode = test::waitFor(container->database().insert<Episodes>(e));
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i) {
            SegmentPatch s;
            s.episodeId = episode;
            s.segmentIndex = i;
            s.startMs = 200 + i * 2000;
            s.endMs = 1900 + i * 2000;
            s.referenceText = QStringLiteral("Line number %1.").arg(i + 1);
            s.wordTimingsJson = std::optional<QString>();
            ids << test::waitFor(container->database().insert<Segments>(s));
        }
        AssessResult result;
        result.pronunciationScore = 70;
        test::waitFor(container->repository().saveAttempt(result, ids[1]));
        keepTake(segmentRecordingFilePath(*container->platform().paths, episode, 1));
    }

    QString location() { return container->router().pages().last().location; }
    QString practice(int index) const { return QStringLiteral("/episode/%1/segment/%2").arg(episode).arg(index); }
    QWidget* page() { return container->router().currentPage(); }
    void press(int key)
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key(key));
    }
};

} // namespace

class TestE2eStudioLeave : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void leavingWhileTheStudioRuns_data();
    void leavingWhileTheStudioRuns();

private:
    QTemporaryDir _server;
    std::unique_ptr<test::RealServer> _backend;
};

void TestE2eStudioLeave::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"),
             "No private sound server with a virtual microphone: run this suite through scripts/test.");
    QVERIFY(QDir().mkpath(_server.filePath(QStringLiteral("captions"))));
    QVERIFY(QDir().mkpath(_server.filePath(QStringLiteral("videos"))));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=15", "-f", "lavfi", "-i",
                  "anullsrc=r=48000:cl=mono", "-t", "7", "-c:v", "libvpx", "-b:v", "300k", "-g", "15", "-c:a", "libvorbis",
                  _server.filePath(QStringLiteral("videos/%1.webm").arg(videoId))});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    _backend = std::make_unique<test::RealServer>(
        QStringLiteral(KESTRUNE_SERVER_BINARY),
        test::RealServer::Options{_server.filePath(QStringLiteral("captions")), _server.filePath(QStringLiteral("videos"))});
    QVERIFY(_backend->waitUntilListening());
}

void TestE2eStudioLeave::leavingWhileTheStudioRuns_data()
{
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("leave");
    QTest::addColumn<bool>("duringTake"); // speaker-then-me: left while the take plays, else while the speaker does
    const QList<std::pair<const char*, Run>> runs{{"loop", Run::Loop},
                                                  {"speaker then me", Run::SpeakerThenMe},
                                                  {"along", Run::Along},
                                                  {"result: speaker then me", Run::ResultSpeakerThenMe}};
    const QList<std::pair<const char*, Leave>> leaves{
        {"left", Leave::Left}, {"right", Leave::Right}, {"esc", Leave::Escape}, {"back", Leave::Back}, {"close", Leave::Close}};
    for (const auto& [runName, run] : runs)
        for (const auto& [leaveName, leave] : leaves) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(runName, leaveName))) << int(run) << int(leave) << false;
            // The take's own half is left by the arrows, the way the crash was first seen.
            if ((run == Run::SpeakerThenMe || run == Run::ResultSpeakerThenMe) && (leave == Leave::Left || leave == Leave::Right))
                QTest::newRow(qPrintable(QStringLiteral("%1 (the take), %2").arg(runName, leaveName)))
                    << int(run) << int(leave) << true;
        }
}

void TestE2eStudioLeave::leavingWhileTheStudioRuns()
{
    QFETCH(int, run);
    QFETCH(int, leave);
    QFETCH(bool, duringTake);
    Learner p(_backend->baseUrl());
    p.addEpisode();
    StudioSettings settings;
    settings.loop = Run(run) == Run::Loop ? LoopMode::UntilStopped : LoopMode::Once;
    settings.alongHintShown = true;
    test::waitFor(StudioSettingsStore::save(p.container->database(), settings));

    p.container->router().go(p.practice(1));
    QTRY_VERIFY(qobject_cast<SegmentPracticeScreen*>(p.page()));
    auto* practice = qobject_cast<SegmentPracticeScreen*>(p.page());
    QTRY_VERIFY_WITH_TIMEOUT(practice->findChild<QWidget*>(QStringLiteral("practicePlayerSlot"))
                                 && !practice->findChild<QWidget*>(QStringLiteral("playerLoadingBar"))->isVisible(),
                             slowMachineMs);
    SpeakerStudio* studio = practice->studio();
    QString screenLocation = p.practice(1);

    switch (Run(run)) {
    case Run::Loop:
        p.press(Qt::Key_Space);
        QTRY_COMPARE(studio->run(), SpeakerStudio::Run::Speaker);
        break;
    case Run::SpeakerThenMe:
        p.press(Qt::Key_B);
        QTRY_COMPARE(studio->run(), SpeakerStudio::Run::SpeakerThenMe);
        break;
    case Run::Along:
        p.press(Qt::Key_A);
        QTRY_VERIFY(practice->isAlong());
        p.press(Qt::Key_R);
        QTRY_VERIFY_WITH_TIMEOUT(practice->take()->isRecording(), slowMachineMs);
        break;
    case Run::ResultSpeakerThenMe: {
        auto* score = practice->findChild<IconButton*>(QStringLiteral("scoreAction"));
        QTRY_VERIFY(score->isEnabled());
        QTest::mouseClick(score, Qt::LeftButton);
        screenLocation = p.practice(1) + QStringLiteral("/result");
        QTRY_COMPARE_WITH_TIMEOUT(p.location(), screenLocation, slowMachineMs);
        auto* result = qobject_cast<AssessmentResultScreen*>(p.page());
        QVERIFY(result);
        QTRY_VERIFY_WITH_TIMEOUT(result->isHostReady(), slowMachineMs);
        studio = result->studio();
        p.press(Qt::Key_B);
        QTRY_COMPARE(studio->run(), SpeakerStudio::Run::SpeakerThenMe);
        break;
    }
    }
    if (duringTake)
        QTRY_VERIFY_WITH_TIMEOUT(studio->lastGapMs().has_value(), slowMachineMs);
    // Within the run, as a learner who changes their mind does.
    QTest::qWait(duringTake ? 100 : 300);

    // An Along take records: the arrows wait for it, and Escape discards it on the screen.
    const bool along = Run(run) == Run::Along;
    QString expected;
    switch (Leave(leave)) {
    case Leave::Left:
        p.press(Qt::Key_Left);
        expected = along ? screenLocation : p.practice(0);
        break;
    case Leave::Right:
        p.press(Qt::Key_Right);
        expected = along ? screenLocation : p.practice(2);
        break;
    case Leave::Escape:
        p.press(Qt::Key_Escape);
        expected = along ? screenLocation : QStringLiteral("/episode/%1").arg(p.episode);
        break;
    case Leave::Back: {
        auto* back = p.page()->findChild<QAbstractButton*>(QStringLiteral("backButton"));
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        expected = Run(run) == Run::ResultSpeakerThenMe ? p.practice(1) : QStringLiteral("/episode/%1").arg(p.episode);
        break;
    }
    case Leave::Close:
        p.window->close();
        break;
    }
    if (Leave(leave) == Leave::Close) {
        // The work left behind ends by itself; the process outlives it.
        QTest::qWait(1500);
        QVERIFY(!p.window->isVisible());
        return;
    }
    if (along && expected == screenLocation) {
        if (Leave(leave) != Leave::Escape) {
            // The take records on; Escape ends it, and nothing is sent.
            QTest::qWait(100);
            QCOMPARE(p.location(), screenLocation);
            QVERIFY(practice->take()->isRecording());
            p.press(Qt::Key_Escape);
        }
        QTRY_VERIFY(!practice->take()->isRecording());
        QTRY_COMPARE(practice->studio()->run(), SpeakerStudio::Run::None);
        QTest::qWait(1500);
        QCOMPARE(p.location(), screenLocation);
        QVERIFY(!practice->take()->isAssessing());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(p.location(), expected, slowMachineMs);
    // What the old screen left running has time to end, and the new screen to load.
    QTest::qWait(1500);
    QCOMPARE(p.location(), expected);
    if (auto* next = qobject_cast<SegmentPracticeScreen*>(p.page()))
        QTRY_VERIFY_WITH_TIMEOUT(!next->findChild<QWidget*>(QStringLiteral("playerLoadingBar"))->isVisible(), slowMachineMs);
}

int main(int argc, char* argv[])
{
    int failures = 0;
    {
        QApplication application(argc, argv);
        application.setAttribute(Qt::AA_Use96Dpi, true);
        TestE2eStudioLeave test;
        failures = QTest::qExec(&test, argc, argv);
    }
    // As in the loop's suite: Qt Multimedia's static teardown may race its own thread.
    std::fflush(nullptr);
    _exit(failures);
}
#include "tst_e2e_studio_leave.moc"
