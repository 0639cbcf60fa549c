// Nothing lost when killed: the program, run as a child process on a documents folder, scores
// two takes, then is killed with SIGKILL while it saves a new take of the second segment, held
// between staging the take and committing its attempt. Started again on the same folder, the
// database opens, passes its integrity check and holds every attempt committed before the
// kill and no half-saved one, and the second segment keeps its earlier recording.
//
// The child is this executable with --saving-child <folder>: the real container and screens,
// with a scripted backend, fake web views and a fake microphone (this test is about what the
// program keeps, not about scoring; the end-to-end loop scores for real).
#include "app/app.h"
#include "app/app_container.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/repositories/podcast_repository.h"
#include "features/shadow/episode_summary_screen.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/segment_practice_screen.h"
#include "support/fake_media.h"
#include "support/fake_speech_engine.h"
#include "support/fake_web_view.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace kestrune;

namespace {

constexpr qint64 takeBytes = 16044;     // half a second
constexpr qint64 heldTakeBytes = 32044; // a second

QString gateIn(const QString& root)
{
    return QDir(root).filePath(QStringLiteral("hold-save"));
}

const QStringList sentences = {QStringLiteral("He wants to be a farmer."), QStringLiteral("Tom likes the old sweater."),
                               QStringLiteral("Bob lives in Cairo now.")};

// The folders the program keeps its files in, under root.
Platform platformIn(const QString& root)
{
    Platform p;
    p.paths = std::make_shared<FixedPaths>(QDir(root).filePath(QStringLiteral("Documents")),
                                           QDir(root).filePath(QStringLiteral("tmp")));
    p.clock = std::make_shared<SystemClock>();
    p.secrets = std::make_shared<test::FakeSecretStore>();
    p.urlOpener = std::make_shared<test::FakeUrlOpener>();
    p.processes = std::make_shared<SystemProcessRunner>();
    p.notifications = std::make_shared<test::FakeNotificationScheduler>();
    p.webViews = std::make_shared<test::FakeWebViewFactory>();
    p.createRecorder = [root] {
        auto recorder = std::make_unique<test::FakeAudioRecorder>();
        // The held take is longer, so the file on disk tells which take it holds.
        recorder->takeBytes = QFileInfo::exists(gateIn(root)) ? heldTakeBytes : takeBytes;
        return std::unique_ptr<AudioRecorder>(std::move(recorder));
    };
    p.createPlayer = [] { return std::unique_ptr<AudioPlayer>(std::make_unique<test::FakeAudioPlayer>()); };
    p.createSpeech = [] { return std::unique_ptr<SpeechEngine>(std::make_unique<test::FakeSpeechEngine>()); };
    return p;
}

std::unique_ptr<AppContainer> containerIn(const QString& root, const QUrl& backend)
{
    AppContainerOverrides overrides;
    overrides.platform = platformIn(root);
    overrides.backendBaseUrl = backend;
    return std::make_unique<AppContainer>(std::move(overrides));
}

void say(const QString& line)
{
    std::printf("saving child: %s\n", qPrintable(line));
    std::fflush(stdout);
}

// The child: scores the first two segments through the practice screen, then opens the gate and
// scores the second again, whose save holds until the parent kills it. Returns only on a failure.
int runSavingChild(const QString& root)
{
    test::ScriptedServer server;
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true,"azure_speech_reachable":true})"});
    server.on("POST", "/assess", {200, R"({"pronunciation_score":71.5,"fluency_score":80,"accuracy_score":75,"words":[]})"});
    // The folders a real run's system paths already have.
    if (!QDir(root).mkpath(QStringLiteral("Documents")) || !QDir(root).mkpath(QStringLiteral("tmp")))
        return 9;
    auto container = containerIn(root, server.baseUrl());
    KestruneApp window(*container);
    window.resize(720, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 8;

    EpisodePatch e;
    e.guid = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
    e.audioUrl = e.guid;
    e.title = QStringLiteral("Farm talk");
    e.fromYoutube = true;
    const qint64 episode = test::waitFor(container->database().insert<Episodes>(e));
    for (int i = 0; i < sentences.size(); ++i) {
        SegmentPatch s;
        s.episodeId = episode;
        s.segmentIndex = i;
        s.startMs = 500 + i * 3000;
        s.endMs = 3000 + i * 3000;
        s.referenceText = sentences[i];
        s.wordTimingsJson = std::optional<QString>();
        test::waitFor(container->database().insert<Segments>(s));
    }

    const QList<int> takes = {0, 1, 1};
    for (int t = 0; t < takes.size(); ++t) {
        const int i = takes[t];
        if (t == takes.size() - 1) {
            QFile gate(gateIn(root));
            if (!gate.open(QIODevice::WriteOnly))
                return 2;
            gate.close();
        }
        const QString practice = QStringLiteral("/episode/%1/segment/%2").arg(episode).arg(i);
        // From the episode, as a learner opens a segment: a new practice screen with its own microphone.
        container->router().go(QStringLiteral("/episode/%1").arg(episode));
        container->router().go(practice);
        auto screen = [&container] { return qobject_cast<SegmentPracticeScreen*>(container->router().currentPage()); };
        auto ready = [&] {
            auto* slot = screen() ? screen()->findChild<PracticePlayerSlot*>(QStringLiteral("practicePlayerSlot")) : nullptr;
            return screen()->page() == SegmentPracticeScreen::Page::Practice && slot && slot->isReady();
        };
        if (!QTest::qWaitFor(ready, slowMachineMs))
            return 3;
        QWidget* record = screen()->findChild<LabeledCircleAction*>(QStringLiteral("recordControl"));
        QTest::mouseClick(record, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return screen() && screen()->take()->isRecording(); }, slowMachineMs))
            return 4;
        auto* finish = screen()->findChild<LabeledCircleAction*>(QStringLiteral("finishControl"));
        if (!QTest::qWaitFor([finish] { return finish->isLive(); }, slowMachineMs))
            return 7;
        QTest::mouseClick(finish, Qt::LeftButton);
        if (t < takes.size() - 1) {
            if (!QTest::qWaitFor([&] { return container->router().pages().last().location == practice + QStringLiteral("/result"); },
                                 slowMachineMs)) {
                NoticeHost* notices = NoticeHost::of(&window);
                say(QStringLiteral("no result for segment %1 (%2 scoring requests); at %3, notice \"%4\"")
                        .arg(i)
                        .arg(server.requestCount("/assess"))
                        .arg(container->router().pages().last().location, notices->isShowing() ? notices->currentText() : QString()));
                return 5;
            }
            say(QStringLiteral("segment %1 saved").arg(i));
        }
    }
    // The last save is held; the parent ends this process.
    QTest::qWait(120000);
    return 6;
}

} // namespace

class TestE2eCrash : public QObject {
    Q_OBJECT
private slots:
    void killedWhileSavingLosesNothing();
};

void TestE2eCrash::killedWhileSavingLosesNothing()
{
    QTemporaryDir root;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_HOLD_ATTEMPT_SAVE"), gateIn(root.path()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--saving-child"), root.path()});
    QVERIFY(child.waitForStarted());
    const QString held = gateIn(root.path()) + QStringLiteral(".held");
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(held) || child.state() == QProcess::NotRunning,
                              "the child never reached the held save", slowMachineMs);
    QVERIFY2(child.state() == QProcess::Running, qPrintable(QStringLiteral("the child ended with %1").arg(child.exitCode())));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // Started again on the same documents folder.
    test::ScriptedServer server;
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true,"azure_speech_reachable":true})"});
    auto container = containerIn(root.path(), server.baseUrl());
    const auto check = test::waitFor(container->database().customSelect(QStringLiteral("PRAGMA integrity_check")));
    QCOMPARE(check.size(), 1);
    QCOMPARE(std::get<QString>(check[0].value(0)), QStringLiteral("ok"));

    const auto episodes = test::waitFor(container->database().get(Select<Episodes>()));
    QCOMPARE(episodes.size(), 1);
    const qint64 episode = episodes[0].id;
    const auto segments = test::waitFor(container->repository().getSegmentsForEpisode(episode));
    QCOMPARE(segments.size(), 3);
    const auto attempts = test::waitFor(container->database().get(Select<SegmentAttempts>()));
    QCOMPARE(attempts.size(), 2); // both committed; the held one was never inserted
    QCOMPARE(attempts[0].segmentId, segments[0].id);
    QCOMPARE(attempts[1].segmentId, segments[1].id);
    for (const auto& attempt : attempts)
        QCOMPARE(attempt.pronunciationScore, std::optional<double>(71.5));
    // The held save had staged its take beside the second segment's recording, which is still
    // the earlier take; the third segment was never scored.
    const Paths& paths = *container->platform().paths;
    QCOMPARE(QFileInfo(segmentRecordingFilePath(paths, episode, 0)).size(), takeBytes);
    QCOMPARE(QFileInfo(segmentRecordingFilePath(paths, episode, 1)).size(), takeBytes);
    QVERIFY(!QFileInfo::exists(segmentRecordingFilePath(paths, episode, 2)));
    const QString staged = segmentRecordingFilePath(paths, episode, 1) + QStringLiteral(".part");
    QCOMPARE(QFileInfo(staged).size(), heldTakeBytes);

    // And the learner sees them: the summary counts the two attempts.
    KestruneApp window(*container);
    window.resize(720, 900);
    window.show();
    container->router().go(QStringLiteral("/episode/%1/summary").arg(episode));
    auto* summary = qobject_cast<EpisodeSummaryScreen*>(container->router().currentPage());
    QVERIFY(summary);
    QTRY_COMPARE(summary->page(), EpisodeSummaryScreen::Page::Summary);
    // The stray part goes once the window is up.
    QTRY_VERIFY(!QFileInfo::exists(staged));
    QCOMPARE(QFileInfo(segmentRecordingFilePath(paths, episode, 1)).size(), takeBytes);
    QCOMPARE(summary->findChild<QLabel*>(QStringLiteral("summaryCounts"))->text(),
             QStringLiteral("Segments: 3 · Attempts recorded: 2"));
    QCOMPARE(summary->findChild<QLabel*>(QStringLiteral("summaryAverage"))->text(), QStringLiteral("71.5 / 100"));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--saving-child") == 0)
        return runSavingChild(QString::fromLocal8Bit(argv[2]));
    TestE2eCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_crash.moc"
