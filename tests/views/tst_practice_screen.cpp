// The segment practice screen against a scripted backend, fake microphones and fake web views,
// and once with the real recorder on the test run's virtual microphone.
#include "app/app.h"
#include "app/app_container.h"
#include "app/app_routes.h"
#include "core/audio/wav_format.h"
#include "core/util/async.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/db/sql_session.h"
#include "data/progress/study_progress_service.h"
#include "data/repositories/podcast_repository.h"
#include "features/shadow/assessment_route_args.h"
#include "features/shadow/practice_control_row.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/segment_practice_screen.h"
#include "features/shadow/speaker_studio.h"
#include "features/shadow/studio_control_row.h"
#include "features/shadow/take_failure.h"
#include "data/user/studio_settings.h"
#include "support/fake_media.h"
#include "support/fake_web_view.h"
#include "support/scripted_server.h"
#include "support/test_program.h"
#include "support/test_support.h"
#include "ui/buttons.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"
#include "ui/top_app_bar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sys/resource.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// The scoring reply for tests that script /assess themselves, mostly to delay it so the scoring
// state lasts long enough to be checked.
const std::string assessBody = test::TestProgram::assessBody;
// The notice is built in layers: the step that failed, the kind of error, then its message. A
// 99-byte take gets this text, while a 100-byte one passes the size check and is judged on its
// speech.
const QString emptyTakeNotice =
    QStringLiteral("Assessment failed: Bad state: Recording file is empty. Try Record again.");

// The program with the practice screen's own look-ups.
struct Program : test::TestProgram {
    using TestProgram::TestProgram;

    // Opens the practice screen of a segment and waits until it has loaded.
    SegmentPracticeScreen* open(int index, const QString& query = QString())
    {
        // The route changes first and the screen is looked up afterwards, so the pointer belongs
        // to the new page and not to a practice screen that was open before.
        container->router().go(practice(index, query));
        auto* shown = screen();
        // A timeout or a wrong page gives a warning and no failure here, so the result may be null
        // or still loading. Leaving Loading says nothing about the player; tests that need it call
        // waitReady() next.
        if (!shown || !QTest::qWaitFor([shown] { return shown->page() != SegmentPracticeScreen::Page::Loading; }, slowMachineMs))
            qWarning("the practice screen did not load");
        return shown;
    }

    // The cast gives null as soon as another page, such as the result, is on top. After a
    // navigation, check the location or this pointer before using anything that hangs off it.
    SegmentPracticeScreen* screen() { return qobject_cast<SegmentPracticeScreen*>(container->router().currentPage()); }
    // On the practice screen shown, when there is one: a screen that was left may linger.
    template <class T>
    T* find(const QString& name)
    {
        if (auto* shown = screen())
            return shown->findChild<T*>(name);
        // With no practice screen on top the whole window is searched. A name that is not found
        // gives null, and title() and playerReady() dereference what they get, so both need the
        // practice screen up.
        return window->findChild<T*>(name);
    }
    LabeledCircleAction* play() { return find<LabeledCircleAction>(QStringLiteral("playControl")); }
    LabeledCircleAction* record() { return find<LabeledCircleAction>(QStringLiteral("recordControl")); }
    LabeledCircleAction* finish() { return find<LabeledCircleAction>(QStringLiteral("finishControl")); }
    IconButton* scoreAction() { return find<IconButton>(QStringLiteral("scoreAction")); }
    SegmentNavActionRow* nav() { return find<SegmentNavActionRow>(QStringLiteral("segmentNavRow")); }
    QString title() { return find<TopAppBar>(QStringLiteral("practiceTopBar"))->title(); }
    bool playerReady() { return find<PracticePlayerSlot>(QStringLiteral("practicePlayerSlot"))->isReady(); }

    // Taps Record and waits for the take to run.
    bool startTake()
    {
        // A take that is already running satisfies the wait at once, so a true result proves a
        // start only from idle. A test of Re-record has to click the control itself and count the
        // recorder's start calls.
        QTest::mouseClick(record(), Qt::LeftButton);
        return QTest::qWaitFor([this] { return screen() && screen()->take()->isRecording(); }, slowMachineMs);
    }
};

// Waits for the player in its slot, which becomes ready separately from the page that open() waits
// for. It looks the slot up on each poll, so the practice screen must stay on top meanwhile.
bool waitReady(Program& p)
{
    return QTest::qWaitFor([&p] { return p.playerReady(); }, slowMachineMs);
}

// A page that begins each play at once and tells its end after playMs; it can change its
// speed unless told otherwise. Notes when each play was asked for and when it first said ended.
struct StudioPage {
    struct Clock {
        QElapsedTimer sinceStart;
        QElapsedTimer sincePlay;
        QList<qint64> playsAt;  // ms since the page was made
        QList<qint64> endedAt;  // the first "ended" answer of each play
        QStringList rates;      // the speeds the page was given
    };
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();

    void install(Program& p, int playMs, bool hasRate = true)
    {
        clock->sinceStart.start();
        auto c = clock;
        p.views->log->answer = [c, playMs, hasRate](const QString& script) -> QVariant {
            if (script == QLatin1String("isReady()") || script == QLatin1String(YoutubeSegmentPlayerState::segmentStartedScript))
                return true;
            if (script == QLatin1String(YoutubeSegmentPlayerState::rateSupportedScript))
                return hasRate;
            if (script.startsWith(QLatin1String("setPlaybackRate(")))
                c->rates << script.mid(16).chopped(1);
            if (script == QLatin1String("playSegment()")) {
                c->sincePlay.start();
                c->playsAt << c->sinceStart.elapsed();
            }
            if (script == QLatin1String(YoutubeSegmentPlayerState::segmentEndedScript)) {
                const bool ended = c->sincePlay.isValid() && c->sincePlay.elapsed() >= playMs;
                if (ended && c->endedAt.size() < c->playsAt.size())
                    c->endedAt << c->sinceStart.elapsed();
                return ended;
            }
            return {};
        };
    }
};

// A take kept on disk for the segment at index, as a scored attempt leaves it.
void keepTake(Program& p, int index)
{
    QDir().mkpath(QFileInfo(p.savedRecording(index)).absolutePath());
    QFile take(p.savedRecording(index));
    if (!take.open(QIODevice::WriteOnly))
        qWarning("cannot write the take");
    take.write(wav::header(32000));
    take.write(QByteArray(32000, '\0'));
}

} // namespace

class TestPracticeScreen : public QObject {
    Q_OBJECT
private slots:
    void listenOnlyForm();
    void recordStopsTheHostAndReRecordStartsANewFile();
    void takeSizeDecidesTheRequest_data();
    void takeSizeDecidesTheRequest();
    void scorerNotConfiguredKeepsRecording();
    void startFailures_data();
    void startFailures();
    void navigationRow_data();
    void navigationRow();
    void nextWaitsForTheCount();
    void scoreAction_data();
    void scoreAction();
    void reRecordOpensReadyToRecord();
    void scoringFailureKeepsTheTake_data();
    void scoringFailureKeepsTheTake();
    void escapeDiscardsTheTake();
    void takeStopsAtItsLimit();
    void closingWhileScoringKeepsTheAttempt();
    void busyWhileRecordingAndScoring();
    void savedAfterLeavingDuringScoring();
    void failedSaveKeepsThePreviousTake_data();
    void failedSaveKeepsThePreviousTake();
    void recorderWriteFailureEndsTheTake();
    void smallWindowKeepsTheSentenceInSight();
    void keyboard_data();
    void keyboard();
    void studioKeys_data();
    void studioKeys();
    void loopPlaysWithPauses_data();
    void loopPlaysWithPauses();
    void secondPressStops();
    void speedIsKeptAndReachesThePage();
    void alongTake_data();
    void alongTake();
    void speakerThenMeOrderAndGap();
    void realMicrophoneToResult();
    void screenshots();
};

void TestPracticeScreen::listenOnlyForm()
{
    test::ScriptedServer server;
    Program p(server);
    // The second segment is a sound cue with no words to repeat. The screen answers with a fixed
    // line in place of the text and leaves Play as the one control.
    p.addEpisode({QStringLiteral("Hello there."), QStringLiteral("[Music]")});
    p.score(0, 90); // the previous segment has a score: still no score action
    p.open(1);
    QVERIFY(waitReady(p));
    QCOMPARE(p.title(), QStringLiteral("Listen"));
    QCOMPARE(p.find<QLabel>(QStringLiteral("sentenceText"))->text(), SegmentPracticeScreen::listenOnlyLine);
    QVERIFY(p.play()->isVisible());
    QCOMPARE(p.play()->label(), QStringLiteral("Play"));
    QVERIFY(!p.record()->isVisible());
    QVERIFY(!p.finish()->isVisible());
    QTest::qWait(100); // score availability has loaded by now
    QVERIFY(!p.scoreAction()->isVisible());
    // R does nothing on a segment without a line.
    p.press(Qt::Key_R);
    // That nothing happens cannot be polled for, so the test gives a wrong start 50 ms to show up
    // before it counts.
    QTest::qWait(50);
    QCOMPARE(p.recorder()->startCalls, 0);
}

void TestPracticeScreen::recordStopsTheHostAndReRecordStartsANewFile()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Hello there friend.")});
    p.open(0);
    QCOMPARE(p.title(), QStringLiteral("Shadow this segment"));
    QCOMPARE(p.find<QLabel>(QStringLiteral("sentenceText"))->text(), QStringLiteral("Hello there friend."));
    QCOMPARE(p.record()->label(), QStringLiteral("Record"));
    QVERIFY(waitReady(p));
    QTest::mouseClick(p.play(), Qt::LeftButton);
    // The label turns to Stop once playback runs. Waiting for it matters, because otherwise the
    // check below that recording stopped the player would pass without anything having played.
    QTRY_COMPARE(p.play()->label(), QStringLiteral("Stop"));

    QVERIFY(p.startTake());
    QCOMPARE(p.play()->label(), QStringLiteral("Play")); // the host stopped first
    QVERIFY(p.views->log->scripts().contains(QStringLiteral("pauseSegment()")));
    QVERIFY(!p.play()->isLive());
    QCOMPARE(p.record()->label(), QStringLiteral("Re-record"));
    QVERIFY(p.record()->isLive()); // grey while recording, still a restart
    QVERIFY(p.find<RecordingWaveform>(QStringLiteral("recordingWaveform"))->isVisible());
    // Kept by value, since the recorder's path changes with the second take and the two must
    // differ.
    const QString first = p.recorder()->path;

    // Puts 1.5 seconds of program time between the takes, so the second starts at a later clock
    // reading than the first.
    p.clock->set(p.clock->nowUtc().addMSecs(1500));
    QTest::mouseClick(p.record(), Qt::LeftButton);
    // The count is awaited before the state: isRecording() is still true from the first take, so
    // on its own it could pass before the restart has begun.
    QTRY_COMPARE(p.recorder()->startCalls, 2);
    QTRY_VERIFY(p.screen()->take()->isRecording());
    QCOMPARE(p.recorder()->stopCalls, 1); // the old take ended
    QVERIFY(p.recorder()->path != first);
    // The screen and the recorder must agree on the new file. A take lives in the tmp folder under
    // a shadow_ name until it is saved elsewhere.
    QCOMPARE(*p.screen()->take()->takePath(), p.recorder()->path);
    QVERIFY(p.recorder()->path.startsWith(QDir(p.folder.filePath(QStringLiteral("tmp"))).filePath(QStringLiteral("shadow_"))));
}

// The rows straddle two limits. Sizes include the 44-byte WAV header: 16044 bytes are 16000 of
// sound, half a second at 32000 bytes a second, while 100 bytes leave 56 of sound, under 2 ms.
// That is enough to pass the empty-file check but not to hold a word.
void TestPracticeScreen::takeSizeDecidesTheRequest_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("refusal"); // empty: the take is sent
    QTest::newRow("99 bytes refused") << qint64(99) << false << emptyTakeNotice;
    QTest::newRow("100 bytes, too short for a word") << qint64(100) << false << PracticeTake::noSpeechText;
    QTest::newRow("half a second of silence") << qint64(16044) << true << PracticeTake::noSpeechText;
    QTest::newRow("half a second of voice sent") << qint64(16044) << false << QString();
}

void TestPracticeScreen::takeSizeDecidesTheRequest()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, silent);
    QFETCH(QString, refusal);
    test::ScriptedServer server;
    Program p(server);
    // Size and silence are set before open(), ahead of the screen and the recorder that takes them
    // up.
    p.takeBytes = bytes;
    p.silentTakes = silent;
    p.addEpisode({QStringLiteral("Hello there, friend!"), QStringLiteral("Second one.")});
    p.open(0);
    QVERIFY(waitReady(p));
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    // A refused take is turned away on the device: no request is sent, the screen is back to idle
    // with its Record label and no take path, and neither a row nor a saved file is left behind.
    if (!refusal.isEmpty()) {
        QTRY_COMPARE(p.notice(), refusal);
        QCOMPARE(server.requestCount("/assess"), size_t(0));
        QCOMPARE(p.record()->label(), QStringLiteral("Record"));
        QVERIFY(!p.screen()->take()->takePath());
        QVERIFY(!p.screen()->take()->isRecording());
        QVERIFY(!p.screen()->take()->isAssessing());
        QCOMPARE(p.attemptRows(), 0);
        QVERIFY(!QFileInfo::exists(p.savedRecording(0)));
        return;
    }
    // The route changes after the scores have arrived and the take is saved, so the upload, the
    // file and the row can be checked without further waiting.
    QTRY_COMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));
    QCOMPARE(server.requestCount("/assess"), size_t(1));
    const auto upload = server.lastRequest();
    // The request is multipart, so the sentence is looked for among its parts by name. It must
    // arrive exactly as shown, punctuation and capitals included.
    bool sentence = false;
    for (const auto& part : upload.parts)
        sentence = sentence || (part.name == "reference_text" && part.content == "Hello there, friend!");
    QVERIFY(sentence);
    QVERIFY(p.lastResultArgs && p.lastResultArgs->result);
    QCOMPARE(p.lastResultArgs->result->pronunciationScore, 82.5);
    // The result is handed the saved copy and not the temporary take, and the copy has the full
    // size of the take, header included.
    QCOMPARE(p.lastResultArgs->recordingPath, std::optional<QString>(p.savedRecording(0)));
    QCOMPARE(QFileInfo(p.savedRecording(0)).size(), bytes);
    QCOMPARE(p.attemptRows(), 1);
    const auto stats = test::waitFor(p.container->progressService().allDailyStats());
    QCOMPARE(stats.size(), 1);
    // The scores do not wait for the web view to go, but the result's own comes only once it
    // has; closing the result takes that one down before the practice screen brings a new one.
    QTRY_COMPARE(p.views->views.size(), 2);
    QCOMPARE(p.views->log->disposed.value(0), 1);
    // Finds the first disposal of view 1 and the first creation of view 2 in the shared event log.
    // The -1 start values make a missing event fail as well: with no creation, a disposal at 5 is
    // not less than -1.
    qsizetype disposedAt = -1, createdAt = -1;
    for (qsizetype i = 0; i < p.views->log->events.size(); ++i) {
        const auto& event = p.views->log->events[i];
        if (event.view == 1 && event.what == QStringLiteral("dispose") && disposedAt < 0)
            disposedAt = i;
        if (event.view == 2 && event.what == QStringLiteral("create") && createdAt < 0)
            createdAt = i;
    }
    QVERIFY2(disposedAt >= 0 && disposedAt < createdAt, qPrintable(QStringLiteral("%1 %2").arg(disposedAt).arg(createdAt)));
    p.container->router().pop();
    QTRY_COMPARE(p.views->views.size(), 3);
    // Exactly views 1 and 2 have gone, in that order, so the third is the one still alive.
    QCOMPARE(p.views->log->disposed, (QList<int>{1, 2}));
    QTRY_VERIFY(p.playerReady());
    // The segment now has a take, so the control offers another one, and the score just earned is
    // this segment's own.
    QCOMPARE(p.record()->label(), QStringLiteral("Re-record"));
    QTRY_VERIFY(p.scoreAction()->isVisible());
    QCOMPARE(p.scoreAction()->toolTip(), QStringLiteral("View your score"));
}

// A scorer that is not set up must not cost the learner the take: Finish explains the problem, the
// recording runs on, and a later tap asks again.
void TestPracticeScreen::scorerNotConfiguredKeepsRecording()
{
    test::ScriptedServer server;
    Program p(server);
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":false,"azure_speech_reachable":false})"});
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(p.startTake());
    // Asked as the take starts, so Finish finds the answer waiting.
    QTRY_COMPARE(server.requestCount("/readiness"), size_t(1));
    // The loop variable doubles as the expected number of readiness requests. The first tap uses
    // the answer fetched when the take started, so the count stays at 1; the second has to ask
    // anew, which makes it 2.
    for (size_t tap = 1; tap <= 2; ++tap) {
        // The text is the same both times, so the old notice is taken down first. Otherwise the
        // second round could pass on what the first one left.
        p.notices()->hideCurrent();
        QTest::mouseClick(p.finish(), Qt::LeftButton);
        QTRY_COMPARE(p.notice(), PracticeTake::notConfiguredText);
        QCOMPARE(p.notices()->currentDurationMs(), 6000);
        QCOMPARE(server.requestCount("/readiness"), tap);
        // The take is still running and can still be finished, and the recorder has had no stop
        // call after both taps.
        QVERIFY(p.screen()->take()->isRecording());
        QVERIFY(p.finish()->isLive());
    }
    QCOMPARE(server.requestCount("/assess"), size_t(0));
    QCOMPARE(p.recorder()->stopCalls, 0);

    // A second tap while the check runs is dropped.
    test::ScriptedReply slow{200, R"({"azure_speech_configured":false,"azure_speech_reachable":false})"};
    // The 400 ms delay keeps the check open while the second tap lands. Had both taps counted, the
    // total would go from 2 to 4 instead of 3.
    slow.delay = 400ms;
    server.on("GET", "/readiness", slow);
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_COMPARE(server.requestCount("/readiness"), size_t(3));
    // Waits longer than the delayed reply takes, so a tap held back until the check was over would
    // show up as a fourth request.
    QTest::qWait(600);
    QCOMPARE(server.requestCount("/readiness"), size_t(3));
}

void TestPracticeScreen::startFailures_data()
{
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("durationMs");
    QTest::newRow("permission refused") << false << PracticeTake::microphoneBlockedText << 8000;
    QTest::newRow("start fails") << true << QStringLiteral("Record failed: Bad state: No microphone found.") << 4000;
}

void TestPracticeScreen::startFailures()
{
    QFETCH(bool, granted);
    QFETCH(QString, notice);
    QFETCH(int, durationMs);
    test::ScriptedServer server;
    Program p(server);
    p.granted = granted;
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    // The recorder would fail in both rows. That the refused row still shows the microphone notice
    // proves that the permission is settled before a start is tried.
    p.recorder()->startFails = true;
    QTest::mouseClick(p.record(), Qt::LeftButton);
    QTRY_COMPARE(p.notice(), notice);
    // The blocked microphone stays up for 8 seconds, twice as long as a plain start failure.
    QCOMPARE(p.notices()->currentDurationMs(), durationMs);
    QVERIFY(!p.screen()->take()->isRecording());
    // After a failed start the control is back to its first label and can be tapped again.
    QCOMPARE(p.record()->label(), QStringLiteral("Record"));
    QVERIFY(p.record()->isLive());
}

void TestPracticeScreen::navigationRow_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("previousLive");
    QTest::addColumn<QString>("nextLabel");
    QTest::addColumn<QString>("control"); // the one tapped
    QTest::addColumn<QString>("opens");   // location after the tap, %1 the episode
    // In the first row the location expected after the tap is the one already shown, which is how
    // the table says that nothing may happen.
    QTest::newRow("first: previous disabled") << 0 << false << "Next" << "previous" << "/episode/%1/segment/0";
    QTest::newRow("first: next") << 0 << false << "Next" << "next" << "/episode/%1/segment/1";
    QTest::newRow("middle: previous scored opens its result") << 1 << true << "Next" << "previous"
                                                               << "/episode/%1/segment/0/result";
    QTest::newRow("last: summary") << 2 << true << "Summary" << "next" << "/episode/%1/summary";
    QTest::newRow("back to segments") << 1 << true << "Next" << "list" << "/episode/%1";
}

void TestPracticeScreen::navigationRow()
{
    QFETCH(int, index);
    QFETCH(bool, previousLive);
    QFETCH(QString, nextLabel);
    QFETCH(QString, control);
    QFETCH(QString, opens);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")});
    // Segment 0 has a score, so going back from segment 1 opens its result and not its practice
    // page.
    p.score(0, 70);
    p.open(index);
    QVERIFY(waitReady(p));
    // Next comes alive once the number of segments is known. Its label depends on that number too:
    // index 2 of three segments is the last, so it reads Summary.
    QTRY_VERIFY(p.nav()->nextItem()->isLive());
    QCOMPARE(p.nav()->previousItem()->isLive(), previousLive);
    QCOMPARE(p.nav()->nextItem()->text(), nextLabel);
    NavCircleAction* item = control == QLatin1String("previous") ? p.nav()->previousItem()
        : control == QLatin1String("next")                       ? p.nav()->nextItem()
                                                                 : p.nav()->listItem();
    QTest::mouseClick(item, Qt::LeftButton);
    const QString expected = opens.arg(p.episode);
    // When nothing should happen, a polling check would pass at once on the old location. A fixed
    // wait gives a wrong navigation time to take place.
    if (expected == p.practice(index)) {
        QTest::qWait(300);
        QCOMPARE(p.location(), expected);
        return;
    }
    QTRY_COMPARE(p.location(), expected);
    // The web view went before the route changed.
    QCOMPARE(p.views->log->disposed.value(0), 1);
}

void TestPracticeScreen::nextWaitsForTheCount()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    // The database is held: nothing has loaded, the count included.
    Completer<bool> gate;
    // Keeps the database occupied until the gate completes, which freezes the screen in its
    // loading state for as long as the checks need.
    auto busy = p.holdDatabase(gate);
    // The router is used directly because open() waits for loading to end, and that cannot happen
    // while the database is held.
    p.container->router().go(p.practice(0));
    QTest::qWait(100);
    QCOMPARE(p.screen()->page(), SegmentPracticeScreen::Page::Loading);
    QVERIFY(!p.nav()->nextItem()->isLive());
    // The key arrives while Next is still dead. It must be dropped and not remembered, or the
    // screen would move on as soon as the count loads.
    p.press(Qt::Key_Right);
    gate.complete(true);
    // The holding job has to finish before the screen's own queries get their turn.
    test::waitFor(std::move(busy));
    QTRY_VERIFY(p.nav()->nextItem()->isLive());
    QCOMPARE(p.location(), p.practice(0));
}

void TestPracticeScreen::scoreAction_data()
{
    QTest::addColumn<int>("scored"); // bit 0: the previous segment, bit 1: this one
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<int>("opens");
    QTest::addColumn<double>("score");
    // The value 3 sets both bits, so both segments have a score and this one's 64 must win over
    // the previous one's 48. With 1, the previous segment alone is scored and index 0 opens. An
    // opens value of -1 means that no action may appear.
    QTest::newRow("this one") << 3 << "View your score" << 1 << 64.0;
    QTest::newRow("only the previous") << 1 << "View previous score" << 0 << 48.0;
    QTest::newRow("none") << 0 << "" << -1 << 0.0;
}

void TestPracticeScreen::scoreAction()
{
    QFETCH(int, scored);
    QFETCH(QString, tooltip);
    QFETCH(int, opens);
    QFETCH(double, score);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    // The scores are stored before the screen opens, so they are there when it looks up what can
    // be shown.
    if (scored & 1)
        p.score(0, 48);
    if (scored & 2)
        p.score(1, 64);
    p.open(1);
    QVERIFY(waitReady(p));
    if (opens < 0) {
        QTest::qWait(200);
        QVERIFY(!p.scoreAction()->isVisible());
        return;
    }
    QTRY_VERIFY(p.scoreAction()->isVisible());
    QCOMPARE(p.scoreAction()->toolTip(), tooltip);
    QTest::mouseClick(p.scoreAction(), Qt::LeftButton);
    QTRY_COMPARE(p.location(), p.practice(opens) + QStringLiteral("/result"));
    QCOMPARE(p.lastResultArgs->result->pronunciationScore, score);
    // Opened from the practice screen's score action, the result gets scores but no recording
    // path, unlike the result that follows a finished take.
    QVERIFY(!p.lastResultArgs->recordingPath);
    QCOMPARE(p.container->router().pages().size(), 4); // pushed over the practice page
    // The practice player is gone although its page stays in the stack under the result. Returning
    // therefore has to create a third view instead of reusing the first.
    QCOMPARE(p.views->log->disposed.value(0), 1);
    QTRY_COMPARE(p.views->views.size(), 2); // the result's own player
    p.container->router().pop();
    QTRY_VERIFY(p.playerReady());
    QCOMPARE(p.views->views.size(), 3);
}

// Re-record from the result opens the screen ready to record: nothing starts until the learner
// asks, Record has the keyboard, and a failed take still leaves Record and Score again.
void TestPracticeScreen::reRecordOpensReadyToRecord()
{
    test::ScriptedServer server;
    Program p(server);
    server.on("POST", "/assess", {500, R"({"detail":"Scorer exploded"})"});
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0, QStringLiteral("?autoRecord=1700000000000"));
    QVERIFY(waitReady(p));
    QTest::qWait(300); // both requests to get ready have had their turn
    QVERIFY(!p.screen()->take()->isRecording());
    QVERIFY(p.record()->isVisible());
    QTRY_VERIFY(p.record()->hasFocus());
    // The learner may listen first.
    QVERIFY(p.play()->isLive());

    p.press(Qt::Key_R);
    QTRY_VERIFY(p.screen()->take()->isRecording());
    QCOMPARE(p.recorder()->startCalls, 1);
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_VERIFY(p.screen()->take()->failure().has_value());
    QCOMPARE(p.screen()->take()->failure()->kind, TakeFailureKind::ServerFailed);
    QVERIFY(p.record()->isVisible() && p.record()->isLive());
    QCOMPARE(p.finish()->label(), PracticeControlRow::scoreAgainLabel);
    QCOMPARE(p.attemptRows(), 0);
}

void TestPracticeScreen::scoringFailureKeepsTheTake_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::newRow("the connection breaks") << QStringLiteral("drop") << int(TakeFailureKind::Unreachable);
    QTest::newRow("the server fails") << QStringLiteral("503") << int(TakeFailureKind::ServerFailed);
    QTest::newRow("no answer in time") << QStringLiteral("slow") << int(TakeFailureKind::TimedOut);
}

// A take whose scoring fails stays: the learner reads what failed, and Score again sends the
// very same take, which is then scored and kept as usual.
void TestPracticeScreen::scoringFailureKeepsTheTake()
{
    QFETCH(QString, fault);
    QFETCH(int, kind);
    test::ScriptedServer server;
    Program p(server);
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.on("POST", "/assess", [calls, fault](const test::RecordedRequest&) {
        if (++*calls > 1)
            return test::ScriptedReply{200, assessBody};
        test::ScriptedReply failed{200, assessBody};
        if (fault == QStringLiteral("drop"))
            failed.dropConnection = true;
        else if (fault == QStringLiteral("503"))
            failed = {503, R"({"detail":"The scorer is restarting."})"};
        else
            failed.delay = 3s;
        return failed;
    });
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(waitReady(p));
    if (fault == QStringLiteral("slow"))
        p.screen()->take()->setScoringLimit(300ms);
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_VERIFY(p.screen()->take()->failure().has_value());
    QCOMPARE(int(p.screen()->take()->failure()->kind), kind);
    auto* failure = p.find<QLabel>(QStringLiteral("takeFailureText"));
    QVERIFY(failure->isVisible());
    QCOMPARE(failure->text(), takeFailureText(*p.screen()->take()->failure()));
    QVERIFY(failure->text().contains(QStringLiteral("Your take is kept")));
    QCOMPARE(p.location(), p.practice(0));
    QCOMPARE(p.attemptRows(), 0);
    const QString take = *p.screen()->take()->takePath();
    QVERIFY(QFileInfo(take).isFile());

    // Enter sends it again, as the finish control now says.
    QCOMPARE(p.finish()->label(), PracticeControlRow::scoreAgainLabel);
    QVERIFY(p.finish()->isLive());
    p.press(Qt::Key_Return);
    QTRY_COMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));
    QCOMPARE(calls->load(), 2);
    const auto requests = server.requests();
    std::vector<std::string> sent;
    for (const auto& request : requests)
        for (const auto& part : request.parts)
            if (part.name == "audio")
                sent.push_back(part.content);
    QCOMPARE(sent.size(), size_t(2));
    QVERIFY(sent[0] == sent[1]);
    QCOMPARE(p.attemptRows(), 1);
    QCOMPARE(p.recorder()->startCalls, 1);
}

// Escape ends a take that records, and forgets a kept one that failed: nothing is sent or
// saved, and the screen stays; with nothing to discard it leaves for the list.
void TestPracticeScreen::escapeDiscardsTheTake()
{
    test::ScriptedServer server;
    Program p(server);
    server.on("POST", "/assess", {503, R"({"detail":"Down."})"});
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(waitReady(p));
    QVERIFY(p.startTake());
    const QString take = *p.screen()->take()->takePath();
    p.press(Qt::Key_Escape);
    QTRY_VERIFY(!p.screen()->take()->isRecording());
    QTRY_COMPARE(p.notice(), SegmentPracticeScreen::takeDiscardedText);
    QVERIFY(!p.screen()->take()->takePath());
    QTRY_VERIFY(!QFileInfo::exists(take));
    QCOMPARE(server.requestCount("/assess"), size_t(0));
    QCOMPARE(p.location(), p.practice(0));
    QCOMPARE(p.record()->label(), QStringLiteral("Record"));

    // A failed take goes the same way.
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_VERIFY(p.screen()->take()->failure().has_value());
    p.press(Qt::Key_Escape);
    QTRY_VERIFY(!p.screen()->take()->failure().has_value());
    QVERIFY(!p.find<QLabel>(QStringLiteral("takeFailureText"))->isVisible());
    QVERIFY(!p.finish()->isLive());
    QCOMPARE(p.location(), p.practice(0));
    QCOMPARE(p.attemptRows(), 0);

    p.press(Qt::Key_Escape);
    QTRY_COMPARE(p.location(), QStringLiteral("/episode/%1").arg(p.episode));
}

// A take stops by itself at its limit, with a sentence, and is scored.
void TestPracticeScreen::takeStopsAtItsLimit()
{
    QCOMPARE(PracticeTake::takeLimitFor(4000), std::chrono::milliseconds(14000));
    QCOMPARE(PracticeTake::takeLimitFor(58000), std::chrono::milliseconds(60000));
    QCOMPARE(PracticeTake::takeLimitFor(-5), std::chrono::milliseconds(10000));

    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(waitReady(p));
    QCOMPARE(p.screen()->take()->takeLimit(), PracticeTake::takeLimitFor(3500));
    p.screen()->take()->setTakeLimit(400ms);
    QVERIFY(p.startTake());
    QTRY_VERIFY(p.notice().startsWith(QStringLiteral("The take stopped at 0 s, the longest this segment allows")));
    QTRY_COMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));
    QCOMPARE(server.requestCount("/assess"), size_t(1));
    QCOMPARE(p.attemptRows(), 1);
}

// Closing the window while a take is scored waits for the attempt, saying so, then closes.
void TestPracticeScreen::closingWhileScoringKeepsTheAttempt()
{
    test::ScriptedServer server;
    Program p(server);
    test::ScriptedReply slow{200, assessBody};
    slow.delay = 1500ms;
    server.on("POST", "/assess", slow);
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(waitReady(p));
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_COMPARE(server.requestCount("/assess"), size_t(1));
    QVERIFY(!p.window->close());
    QVERIFY(p.window->isVisible());
    QCOMPARE(p.notice(), KestruneApp::savingBeforeCloseText);
    QTRY_VERIFY(!p.window->isVisible());
    QCOMPARE(p.attemptRows(), 1);
    QVERIFY(QFileInfo(p.savedRecording(0)).isFile());
}

void TestPracticeScreen::busyWhileRecordingAndScoring()
{
    test::ScriptedServer server;
    Program p(server);
    test::ScriptedReply slow{200, assessBody};
    // The checks made during scoring have to fit into these 800 ms, before the screen moves on to
    // the result.
    slow.delay = 800ms;
    server.on("POST", "/assess", slow);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    // Without a score on the previous segment there would be no score action to see turning
    // disabled.
    p.score(0, 70);
    p.open(1);
    QVERIFY(waitReady(p));
    QTRY_VERIFY(p.scoreAction()->isVisible());
    QVERIFY(p.scoreAction()->isEnabled());
    auto* spinner = p.nav()->spinner();
    QVERIFY(!spinner->isVisible());

    QVERIFY(p.startTake());
    // While a take runs, the spinner shows and the previous control is hidden. Leaving and opening
    // a score are blocked so that the take is not dropped by accident.
    QVERIFY(spinner->isVisible());
    QVERIFY(!p.nav()->previousItem()->isVisible());
    QVERIFY(!p.scoreAction()->isEnabled());
    QVERIFY(!p.play()->isLive());

    QTest::mouseClick(p.finish(), Qt::LeftButton);
    // Scoring keeps the same block on navigation, but the scoring indicator now shows where Finish
    // is hidden, and Record no longer accepts a restart.
    QTRY_VERIFY(p.screen()->take()->isAssessing());
    QVERIFY(spinner->isVisible());
    QVERIFY(!p.scoreAction()->isEnabled());
    QVERIFY(!p.finish()->isVisible());
    QVERIFY(p.find<QWidget>(QStringLiteral("scoringIndicator"))->isVisible());
    QCOMPARE(p.find<QLabel>(QStringLiteral("scoringLabel"))->text(), QStringLiteral("Scoring…"));
    QVERIFY(!p.record()->isLive());
    QTRY_COMPARE(p.location(), p.practice(1) + QStringLiteral("/result"));
}

// Leaving the screen after Finish must not lose the take: the work goes on without the screen that
// started it and ends with the same file, row and statistics.
void TestPracticeScreen::savedAfterLeavingDuringScoring()
{
    test::ScriptedServer server;
    Program p(server);
    test::ScriptedReply slow{200, assessBody};
    slow.delay = 700ms;
    server.on("POST", "/assess", slow);
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    // The screen is left once the server has the request, which puts the departure inside the 700
    // ms before the reply.
    QTRY_COMPARE(server.requestCount("/assess"), size_t(1));
    // The guarded pointer turns null when the screen is destroyed, so the checks below are known
    // to run without it.
    QPointer<SegmentPracticeScreen> screen(p.screen());
    p.container->router().go(QStringLiteral("/episode/%1").arg(p.episode));
    QTRY_VERIFY(!screen);

    QTRY_COMPARE(p.attemptRows(), 1);
    QTRY_VERIFY(QFileInfo(p.savedRecording(0)).isFile());
    QCOMPARE(QFileInfo(p.savedRecording(0)).size(), p.takeBytes);
    const auto stats = test::waitFor(p.container->progressService().allDailyStats());
    QCOMPARE(stats.size(), 1);
    QCOMPARE(p.location(), QStringLiteral("/episode/%1").arg(p.episode)); // no navigation from the gone screen
    // No result route was opened at any point, so a late reply cannot pull the learner away from
    // the page they went to.
    QVERIFY(!p.lastResultArgs);
}

void TestPracticeScreen::failedSaveKeepsThePreviousTake_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("notice"); // what the notice, or else the kept take's failure, starts with
    QTest::newRow("the copy is cut short") << QStringLiteral("file size limit")
                                           << QStringLiteral("Cannot save the recording to ");
    QTest::newRow("the attempt is refused") << QStringLiteral("insert refused") << QString();
    QTest::newRow("no speech in the take") << QStringLiteral("silence") << PracticeTake::noSpeechText;
}

// A segment scored before is scored again and the new take cannot be kept: the earlier attempt,
// its recording and the day's statistics stay as they were, nothing half-written is left, and
// the learner reads what failed.
void TestPracticeScreen::failedSaveKeepsThePreviousTake()
{
    QFETCH(QString, fault);
    QFETCH(QString, notice);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Hello there, friend!")});
    p.open(0);
    QVERIFY(waitReady(p));
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_COMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));
    const QString saved = p.savedRecording(0);
    QFile first(saved);
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray kept = first.readAll();
    first.close();
    QCOMPARE(kept.size(), p.takeBytes);

    // A new take of the same segment, twice as long, so its file would differ.
    p.open(0);
    QVERIFY(waitReady(p));
    p.recorder()->takeBytes = 32044;
    p.recorder()->silentTake = fault == QStringLiteral("silence");
    QVERIFY(p.startTake());
    if (fault == QStringLiteral("insert refused")) {
        test::waitFor(p.container->database().transaction([](SqlSession& s) {
            s.customWrite(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON segment_attempts "
                                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END"),
                          {}, {});
        }));
    }
    std::optional<rlimit> limit;
    // Put back however the test ends.
    auto restore = qScopeGuard([&limit] {
        if (limit)
            setrlimit(RLIMIT_FSIZE, &*limit);
    });
    if (fault == QStringLiteral("file size limit")) {
        // Writes past 20,000 bytes fail, as on a full disk; the take is already written.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        limit = previous;
        rlimit tight = previous;
        tight.rlim_cur = 20000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    const bool silence = fault == QStringLiteral("silence");
    if (silence) {
        QTRY_VERIFY2(p.notice().startsWith(notice), qPrintable(p.notice()));
    } else {
        // Scored but not kept: the take stays to be scored again.
        QTRY_VERIFY(p.screen()->take()->failure().has_value());
        const TakeFailure failure = *p.screen()->take()->failure();
        QCOMPARE(failure.kind, TakeFailureKind::NotSaved);
        QVERIFY2(failure.detail.startsWith(notice), qPrintable(failure.detail));
        if (fault == QStringLiteral("insert refused"))
            QVERIFY2(failure.detail.contains(QStringLiteral("disk full")), qPrintable(failure.detail));
        QCOMPARE(p.find<QLabel>(QStringLiteral("takeFailureText"))->text(), takeFailureText(failure));
        QVERIFY(p.screen()->take()->canScoreAgain());
    }
    restore.dismiss();
    if (limit)
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &*limit), 0);

    QCOMPARE(p.location(), p.practice(0));
    QVERIFY(!p.screen()->take()->isAssessing());
    QCOMPARE(p.attemptRows(), 1);
    QFile after(saved);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), kept);
    QVERIFY(!QFileInfo::exists(saved + QStringLiteral(".part")));
    const auto stats = test::waitFor(p.container->progressService().allDailyStats());
    QCOMPARE(stats.size(), 1);
    QCOMPARE(stats[0].sessionCount, qint64(1));
    QCOMPARE(server.requestCount("/assess"), size_t(fault == QStringLiteral("silence") ? 1 : 2));
}

void TestPracticeScreen::recorderWriteFailureEndsTheTake()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Hello there.")});
    p.open(0);
    QVERIFY(p.startTake());
    // The recorder reports this by itself in the middle of a take, with no tap involved, as when
    // the disk fills up.
    p.recorder()->failTake(QStringLiteral("Cannot write the recording file: No space left on device"));
    QTRY_COMPARE(p.notice(), QStringLiteral("Record failed: Bad state: Cannot write the recording file: No space left on device"));
    // The screen returns fully to idle: the waveform is gone, Finish is dead and the navigation
    // controls are back, so the learner is not stuck in a take that no longer exists.
    QVERIFY(!p.screen()->take()->isRecording());
    QCOMPARE(p.record()->label(), QStringLiteral("Record"));
    QVERIFY(!p.finish()->isLive());
    QVERIFY(!p.find<RecordingWaveform>(QStringLiteral("recordingWaveform"))->isVisible());
    QVERIFY(p.nav()->previousItem()->isVisible());
    // A new take starts as usual.
    QVERIFY(p.startTake());
}

// In the smallest window the sentence stays on screen above the controls, recording or not,
// and the wheel over the player scrolls the player's area.
void TestPracticeScreen::smallWindowKeepsTheSentenceInSight()
{
    test::ScriptedServer server;
    Program p(server);
    // Resized before the screen opens, so its first layout is already made for the small window.
    p.window->resize(800, 600);
    p.addEpisode({QStringLiteral("So today I want to talk about how to sound smart in your next meeting, and why it works.")});
    p.open(0);
    QVERIFY(waitReady(p));
    auto* sentence = p.find<QLabel>(QStringLiteral("sentenceText"));
    auto* waveform = p.find<RecordingWaveform>(QStringLiteral("recordingWaveform"));
    // Widgets have different parents, so their rectangles are mapped to window coordinates before
    // they are compared.
    auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(p.window.get(), QPoint(0, 0)), w->size()); };
    // Idle comes first and recording second on the same screen, because the waveform takes up room
    // that the sentence then must not lose.
    for (const bool recording : {false, true}) {
        if (recording) {
            QVERIFY(p.startTake());
            QTRY_VERIFY(waveform->isVisible());
        }
        QTRY_VERIFY(sentence->isVisible());
        const QRect text = inWindow(sentence);
        QVERIFY2(p.window->rect().contains(text), qPrintable(QStringLiteral("sentence at y %1").arg(text.y())));
        // All of the wrapped text fits the label.
        QVERIFY(sentence->height() >= sentence->heightForWidth(sentence->width()));
        QVERIFY(!text.intersects(inWindow(p.play())));
        if (recording)
            QVERIFY(!text.intersects(inWindow(waveform)));
    }

    auto* slot = p.find<PracticePlayerSlot>(QStringLiteral("practicePlayerSlot"));
    QScrollBar* bar = nullptr;
    // Climbs from the player slot through its parents to the nearest scroll area, so the test
    // holds however many widgets lie between them.
    for (QWidget* w = slot; w && !bar; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w))
            bar = area->verticalScrollBar();
    }
    QVERIFY(bar);
    QTRY_VERIFY(bar->maximum() > 0); // the player does not fit beside the sentence and controls
    // The event goes to the last widget inside the slot when there is one, since that is where a
    // wheel over the player would land. It has to travel up from there to the scroll area.
    QWidget* inner = slot->findChildren<QWidget*>().isEmpty() ? slot : slot->findChildren<QWidget*>().last();
    const QPointF local(inner->width() / 2.0, inner->height() / 2.0);
    // An angle of -120 is one notch of the wheel towards the user, which scrolls down, so the bar
    // leaves 0.
    QWheelEvent wheel(local, inner->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(inner, &wheel);
    QTRY_VERIFY(bar->value() > 0);
}

void TestPracticeScreen::keyboard_data()
{
    QTest::addColumn<QString>("state"); // ready, recording, scoring, text field, button focus
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect"); // plays, records, scores, previous, next, list, nothing
    QTest::newRow("Space plays") << "ready" << int(Qt::Key_Space) << "plays";
    QTest::newRow("R records") << "ready" << int(Qt::Key_R) << "records";
    QTest::newRow("Enter does nothing without a take") << "ready" << int(Qt::Key_Return) << "nothing";
    QTest::newRow("Left: previous") << "ready" << int(Qt::Key_Left) << "previous";
    QTest::newRow("Right: next") << "ready" << int(Qt::Key_Right) << "next";
    QTest::newRow("Escape: list") << "ready" << int(Qt::Key_Escape) << "list";
    QTest::newRow("recording: Enter scores") << "recording" << int(Qt::Key_Return) << "scores";
    QTest::newRow("recording: R restarts") << "recording" << int(Qt::Key_R) << "records";
    QTest::newRow("recording: Space ignored") << "recording" << int(Qt::Key_Space) << "nothing";
    QTest::newRow("recording: Left ignored") << "recording" << int(Qt::Key_Left) << "nothing";
    QTest::newRow("recording: Escape ignored") << "recording" << int(Qt::Key_Escape) << "nothing";
    QTest::newRow("scoring: R ignored") << "scoring" << int(Qt::Key_R) << "nothing";
    QTest::newRow("scoring: Enter ignored") << "scoring" << int(Qt::Key_Return) << "nothing";
    QTest::newRow("scoring: Right ignored") << "scoring" << int(Qt::Key_Right) << "nothing";
    QTest::newRow("text field: R typed") << "text field" << int(Qt::Key_R) << "nothing";
    QTest::newRow("text field: Space typed") << "text field" << int(Qt::Key_Space) << "nothing";
    QTest::newRow("text field: Escape kept") << "text field" << int(Qt::Key_Escape) << "nothing";
    QTest::newRow("text field: Left kept") << "text field" << int(Qt::Key_Left) << "nothing";
    // Space presses the focused button, here the list button, so the screen goes to the episode
    // and does not play. Keys the button has no use for still reach the screen.
    QTest::newRow("focused button keeps Space") << "button focus" << int(Qt::Key_Space) << "list";
    QTest::newRow("focused button passes Right") << "button focus" << int(Qt::Key_Right) << "next";
    QTest::newRow("focused button passes R") << "button focus" << int(Qt::Key_R) << "records";
}

void TestPracticeScreen::keyboard()
{
    QFETCH(QString, state);
    QFETCH(int, key);
    QFETCH(QString, effect);
    test::ScriptedServer server;
    Program p(server);
    test::ScriptedReply slow{200, assessBody};
    // Longer than the 400 ms wait after the key, so in the scoring rows the key is judged while
    // scoring still runs, yet short enough for the result to arrive when Enter should score.
    slow.delay = 1500ms;
    server.on("POST", "/assess", slow);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")});
    p.open(1);
    QVERIFY(waitReady(p));
    QTRY_VERIFY(p.nav()->nextItem()->isLive());
    QLineEdit* field = nullptr;
    // Recording and scoring both need a running take; the other three states begin idle.
    if (state != QLatin1String("ready") && state != QLatin1String("text field") && state != QLatin1String("button focus"))
        QVERIFY(p.startTake());
    if (state == QLatin1String("scoring")) {
        QTest::mouseClick(p.finish(), Qt::LeftButton);
        QTRY_VERIFY(p.screen()->take()->isAssessing());
    } else if (state == QLatin1String("text field")) {
        // The field is a child of the screen, so keys it does not keep would go up to the screen's
        // own handling. It must have focus before the key is sent.
        field = new QLineEdit(p.screen());
        field->show();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
    } else if (state == QLatin1String("button focus")) {
        p.nav()->listItem()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(p.nav()->listItem()->hasFocus());
    }
    QPointer<test::FakeAudioRecorder> recorder(p.recorder());
    // The baseline differs by state: 0 when idle and 1 with a take running. A restart with R
    // during a take therefore shows as 2.
    const int starts = recorder->startCalls;
    const QString before = p.location();
    p.press(key);
    // Gives a key that should be ignored time to do harm before its effect is judged.
    QTest::qWait(400);

    if (effect == QLatin1String("plays")) {
        QCOMPARE(p.play()->label(), QStringLiteral("Stop"));
        return;
    }
    if (effect == QLatin1String("records")) {
        QTRY_COMPARE(recorder->startCalls, starts + 1);
        QTRY_VERIFY(p.screen()->take()->isRecording());
        return;
    }
    if (recorder) // gone with its screen when the key left it
        QCOMPARE(recorder->startCalls, starts);
    if (effect == QLatin1String("scores")) {
        QTRY_COMPARE(p.location(), p.practice(1) + QStringLiteral("/result"));
        return;
    }
    const QString episode = QStringLiteral("/episode/%1").arg(p.episode);
    // Turns the effect into a location, seen from segment 1 of 0 to 2. Anything else, meaning
    // nothing, has to stay where it was before the key.
    const QString expected = effect == QLatin1String("previous") ? p.practice(0)
        : effect == QLatin1String("next")                        ? p.practice(2)
        : effect == QLatin1String("list")                        ? episode
                                                                 : before;
    QTRY_COMPARE(p.location(), expected);
    if (effect == QLatin1String("nothing")) {
        // In the scoring rows the one request belongs to the tap on Finish, so a second would mean
        // that the key had scored again.
        QCOMPARE(server.requestCount("/assess"), size_t(state == QLatin1String("scoring") ? 1 : 0));
        // The field shows who got the key: R arrives as a small r because no Shift is held, Space
        // as a blank, and Escape and Left leave it empty.
        if (field)
            QCOMPARE(field->text(), key == Qt::Key_R ? QStringLiteral("r") : key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    }
}

void TestPracticeScreen::studioKeys_data()
{
    QTest::addColumn<QString>("state"); // ready, recording, no rate, kept take, text field
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect"); // rate 0.5, loop three, along, compares, keys, nothing
    QTest::newRow("S: the next speed") << "ready" << int(Qt::Key_S) << "rate 0.5";
    QTest::newRow("L: the next loop") << "ready" << int(Qt::Key_L) << "loop three";
    QTest::newRow("A: Along on") << "ready" << int(Qt::Key_A) << "along";
    QTest::newRow("?: the keys") << "ready" << int(Qt::Key_Question) << "keys";
    QTest::newRow("B: speaker then me") << "kept take" << int(Qt::Key_B) << "compares";
    QTest::newRow("B without a take") << "ready" << int(Qt::Key_B) << "nothing";
    QTest::newRow("S on a page without speeds") << "no rate" << int(Qt::Key_S) << "nothing";
    QTest::newRow("recording: S ignored") << "recording" << int(Qt::Key_S) << "nothing";
    QTest::newRow("recording: L ignored") << "recording" << int(Qt::Key_L) << "nothing";
    QTest::newRow("recording: A ignored") << "recording" << int(Qt::Key_A) << "nothing";
    QTest::newRow("recording: B ignored") << "recording" << int(Qt::Key_B) << "nothing";
    QTest::newRow("text field: S typed") << "text field" << int(Qt::Key_S) << "nothing";
    QTest::newRow("text field: A typed") << "text field" << int(Qt::Key_A) << "nothing";
}

void TestPracticeScreen::studioKeys()
{
    QFETCH(QString, state);
    QFETCH(int, key);
    QFETCH(QString, effect);
    test::ScriptedServer server;
    Program p(server);
    StudioPage page;
    page.install(p, 400, state != QLatin1String("no rate"));
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    if (state == QLatin1String("kept take")) {
        p.score(0, 80);
        keepTake(p, 0);
    }
    auto* screen = p.open(0);
    QVERIFY(waitReady(p));
    auto* row = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QTRY_COMPARE(row->compareChip()->isEnabled(), state == QLatin1String("kept take"));
    QCOMPARE(row->rateChip(0.5)->isEnabled(), state != QLatin1String("no rate"));
    QLineEdit* field = nullptr;
    if (state == QLatin1String("recording")) {
        QVERIFY(p.startTake());
    } else if (state == QLatin1String("text field")) {
        field = new QLineEdit(screen);
        field->show();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
    }
    if (effect == QLatin1String("keys"))
        p.window->resize(800, 600); // the smallest window the list must fit
    p.press(key);
    QTest::qWait(100);

    const StudioSettings defaults;
    QCOMPARE(screen->studioSettings().rate, effect == QLatin1String("rate 0.5") ? 0.5 : defaults.rate);
    QCOMPARE(screen->studioSettings().loop, effect == QLatin1String("loop three") ? LoopMode::Three : defaults.loop);
    QCOMPARE(screen->isAlong(), effect == QLatin1String("along"));
    if (effect == QLatin1String("along"))
        QTRY_COMPARE(p.notice(), SegmentPracticeScreen::alongHintText);
    QCOMPARE(p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")) != nullptr, effect == QLatin1String("keys"));
    if (effect == QLatin1String("compares"))
        QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    else
        QCOMPARE(screen->studio()->run(), SpeakerStudio::Run::None);
    if (effect == QLatin1String("rate 0.5"))
        QTRY_VERIFY(row->rateChip(0.5)->isSelected());
    if (field)
        QCOMPARE(field->text(), QString(QChar(key)).toLower());
    if (effect == QLatin1String("keys")) {
        // The whole list and its Close button stand inside the window, the last line above Close.
        auto* dialog = p.window->findChild<Dialog*>(QStringLiteral("keyListDialog"));
        QWidget* close = dialog->actionButton(QStringLiteral("Close"));
        QTRY_VERIFY(close->isVisible());
        const auto inWindow = [&p](QWidget* w) { return QRect(w->mapTo(p.window.get(), QPoint()), w->size()); };
        QVERIFY(p.window->rect().contains(inWindow(close)));
        const auto actions = dialog->findChildren<QLabel*>(QStringLiteral("keyAction"));
        QCOMPARE(actions.size(), 10);
        QVERIFY(inWindow(actions.last()).bottom() < inWindow(close).top());
        for (QLabel* action : actions)
            QVERIFY2(action->fontMetrics().horizontalAdvance(action->text()) <= action->width(), qPrintable(action->text()));
    }
}

void TestPracticeScreen::loopPlaysWithPauses_data()
{
    QTest::addColumn<int>("loopValue"); // a LoopMode
    QTest::addColumn<int>("plays"); // -1: until stopped
    QTest::newRow("once") << int(LoopMode::Once) << 1;
    QTest::newRow("three times") << int(LoopMode::Three) << 3;
    QTest::newRow("until stopped") << int(LoopMode::UntilStopped) << -1;
}

// Play runs the segment as often as the loop says, with the pause between plays; Stop ends a
// loop that runs until stopped, and nothing plays after it.
void TestPracticeScreen::loopPlaysWithPauses()
{
    QFETCH(int, loopValue);
    QFETCH(int, plays);
    const auto loop = LoopMode(loopValue);
    constexpr int playMs = 200;
    test::ScriptedServer server;
    Program p(server);
    StudioPage page;
    page.install(p, playMs);
    p.addEpisode({QStringLiteral("One.")});
    auto* screen = p.open(0);
    QVERIFY(waitReady(p));
    QTest::mouseClick(p.find<StudioControlRow>(QStringLiteral("studioControlRow"))->loopChip(loop), Qt::LeftButton);
    QTRY_COMPARE(screen->studioSettings().loop, loop);
    QTest::mouseClick(p.play(), Qt::LeftButton);
    if (plays < 0) {
        QTRY_VERIFY_WITH_TIMEOUT(page.clock->playsAt.size() >= 4, slowMachineMs * 2);
        QCOMPARE(p.play()->label(), QStringLiteral("Stop"));
        QTest::mouseClick(p.play(), Qt::LeftButton);
        QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::None);
    } else {
        QTRY_VERIFY(!page.clock->playsAt.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(screen->studio()->run(), SpeakerStudio::Run::None, slowMachineMs * 2);
        QCOMPARE(page.clock->playsAt.size(), plays);
    }
    const auto playsAt = page.clock->playsAt;
    QTest::qWait(int(SpeakerStudio::loopPause.count()) + playMs + 200);
    QCOMPARE(page.clock->playsAt.size(), playsAt.size()); // nothing after the end or Stop
    QTRY_COMPARE(p.play()->label(), QStringLiteral("Play"));
    // Each play follows the end of the one before by at least the pause.
    for (qsizetype i = 1; i < playsAt.size(); ++i) {
        const qint64 gap = playsAt[i] - page.clock->endedAt[i - 1];
        QVERIFY2(gap >= SpeakerStudio::loopPause.count() - 20, qPrintable(QString::number(gap)));
    }
}

// A second Space while the first is still asking the page to stop is a Stop, not another play.
void TestPracticeScreen::secondPressStops()
{
    constexpr int playMs = 200;
    test::ScriptedServer server;
    Program p(server);
    StudioPage page;
    page.install(p, playMs);
    p.addEpisode({QStringLiteral("One.")});
    auto* screen = p.open(0);
    QVERIFY(waitReady(p));
    p.press(Qt::Key_Space);
    QCOMPARE(screen->studio()->run(), SpeakerStudio::Run::Speaker);
    p.press(Qt::Key_Space);
    QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::None);
    QTest::qWait(playMs + 200);
    QVERIFY2(page.clock->playsAt.isEmpty(), qPrintable(QString::number(page.clock->playsAt.size())));
    QCOMPARE(p.play()->label(), QStringLiteral("Play"));
}

// The speed chosen reaches the page before the play, is kept for the next visit, and a page
// that cannot change speed shows the choice as unavailable.
void TestPracticeScreen::speedIsKeptAndReachesThePage()
{
    test::ScriptedServer server;
    Program p(server);
    StudioPage page;
    page.install(p, 200);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    auto* screen = p.open(0);
    QVERIFY(waitReady(p));
    auto* row = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QVERIFY(row->rateChip(1.0)->isSelected());
    QTest::mouseClick(row->rateChip(0.75), Qt::LeftButton);
    QTRY_COMPARE(screen->studioSettings().rate, 0.75);
    QTRY_COMPARE(test::waitFor(StudioSettingsStore::read(p.container->database())).rate, 0.75);
    QTest::mouseClick(p.play(), Qt::LeftButton);
    QTRY_COMPARE(page.clock->playsAt.size(), 1);
    QCOMPARE(page.clock->rates.last(), QStringLiteral("0.75"));
    QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::None);

    // A fresh screen on another segment starts at the kept speed, and tells its page.
    page.clock->rates.clear();
    p.container->router().go(QStringLiteral("/"));
    auto* next = p.open(1);
    QVERIFY(waitReady(p));
    QTRY_COMPARE(next->studioSettings().rate, 0.75);
    QTRY_VERIFY(p.find<StudioControlRow>(QStringLiteral("studioControlRow"))->rateChip(0.75)->isSelected());
    QTRY_VERIFY(page.clock->rates.contains(QStringLiteral("0.75")));

    // A page without the speed function: 1× only, said so, and the kept choice stays.
    page.install(p, 200, false);
    p.container->router().go(QStringLiteral("/"));
    p.open(0);
    QVERIFY(waitReady(p));
    row = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QTRY_VERIFY(!row->rateChip(0.75)->isEnabled());
    QVERIFY(row->rateChip(1.0)->isSelected());
    QCOMPARE(row->rateChip(0.5)->toolTip(), StudioControlRow::rateUnavailableTip);
    QCOMPARE(test::waitFor(StudioSettingsStore::read(p.container->database())).rate, 0.75);
}

void TestPracticeScreen::alongTake_data()
{
    QTest::addColumn<bool>("finishEarly");
    QTest::addColumn<bool>("keyListFirst");
    QTest::newRow("ends by itself after the speaker") << false << false;
    QTest::newRow("Finish ends it early") << true << false;
    QTest::newRow("the key list stops the speaker, the take waits for Finish") << true << true;
}

// Along: Record starts the take and the speaker together; the take ends by itself 1.5 s after
// the speaker's end, or at Finish, which stops the speaker too. Either way it is scored once.
void TestPracticeScreen::alongTake()
{
    QFETCH(bool, finishEarly);
    QFETCH(bool, keyListFirst);
    constexpr int playMs = 400;
    test::ScriptedServer server;
    Program p(server);
    StudioPage page;
    page.install(p, playMs);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    auto* screen = p.open(0);
    QVERIFY(waitReady(p));
    QTest::mouseClick(p.find<StudioControlRow>(QStringLiteral("studioControlRow"))->alongChip(), Qt::LeftButton);
    QTRY_VERIFY(screen->isAlong());
    QElapsedTimer sinceRecord;
    sinceRecord.start();
    QVERIFY(p.startTake());
    QTRY_COMPARE(page.clock->playsAt.size(), 1);
    QVERIFY(screen->take()->isRecording());
    if (keyListFirst) {
        p.press(Qt::Key_Question);
        QTRY_VERIFY(p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
        p.press(Qt::Key_Escape);
        QTRY_VERIFY(!p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
        QTest::qWait(playMs + int(SegmentPracticeScreen::alongTail.count()) + 200);
        QVERIFY(screen->take()->isRecording());
        QCOMPARE(server.requestCount("/assess"), size_t(0));
        sinceRecord.restart();
    }
    if (finishEarly) {
        QTest::qWait(100);
        p.press(Qt::Key_Return);
        QTRY_COMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));
        QVERIFY2(sinceRecord.elapsed() < playMs + SegmentPracticeScreen::alongTail.count(),
                 qPrintable(QString::number(sinceRecord.elapsed())));
        QVERIFY(p.views->log->scripts().contains(QStringLiteral("pauseSegment()")));
    } else {
        QTRY_COMPARE(page.clock->endedAt.size(), 1);
        const qint64 endedAt = page.clock->endedAt[0];
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/assess"), size_t(1), slowMachineMs);
        const qint64 finishedAt = page.clock->sinceStart.elapsed();
        QVERIFY2(finishedAt - endedAt >= SegmentPracticeScreen::alongTail.count() - 20,
                 qPrintable(QString::number(finishedAt - endedAt)));
        QTRY_COMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));
    }
    QTest::qWait(int(SegmentPracticeScreen::alongTail.count()) + 200);
    QCOMPARE(server.requestCount("/assess"), size_t(1));
    QCOMPARE(p.recorder()->startCalls, 1);
}

// Speaker, then me: the speaker's segment, then the kept take from its start, with no gap
// longer than 300 ms between the page's end and the take.
void TestPracticeScreen::speakerThenMeOrderAndGap()
{
    constexpr int playMs = 300;
    test::ScriptedServer server;
    Program p(server);
    StudioPage page;
    page.install(p, playMs);
    p.addEpisode({QStringLiteral("One.")});
    p.score(0, 80);
    keepTake(p, 0);
    auto* screen = p.open(0);
    QVERIFY(waitReady(p));
    auto* row = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QTRY_VERIFY(row->compareChip()->isEnabled());
    test::FakeAudioPlayer* audio = p.player();
    QVERIFY(audio);
    qint64 takeAt = -1;
    QObject::connect(audio, &AudioPlayer::stateChanged, screen, [&](PlayerState state) {
        if (state == PlayerState::playing && takeAt < 0)
            takeAt = page.clock->sinceStart.elapsed();
    });
    QTest::mouseClick(row->compareChip(), Qt::LeftButton);
    QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    QCOMPARE(row->compareChip()->text(), QStringLiteral("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(takeAt >= 0, slowMachineMs);
    QCOMPARE(page.clock->playsAt.size(), 1);
    QCOMPARE(page.clock->endedAt.size(), 1);
    const qint64 gap = takeAt - page.clock->endedAt[0];
    QVERIFY2(gap >= 0 && gap <= 300, qPrintable(QString::number(gap)));
    QVERIFY(screen->studio()->lastGapMs() && *screen->studio()->lastGapMs() <= gap);
    // The take goes to the sound output once the speaker has ended.
    QCOMPARE(audio->sequences.size(), 1);
    QCOMPARE(QFileInfo(audio->sequences[0].value(0)), QFileInfo(p.savedRecording(0)));
    // The run lasts until the take has played.
    QCOMPARE(screen->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    audio->finish();
    QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::None);
    QCOMPARE(row->compareChip()->text(), QStringLiteral("Speaker, then me"));
}

// The whole loop on the real recorder: speech played into the virtual microphone, scored by
// the scripted backend, kept on disk and shown on the result route.
void TestPracticeScreen::realMicrophoneToResult()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("No private PulseAudio: run through scripts/test, which starts one with a virtual microphone.");
    test::ScriptedServer server;
    // The false selects the real recorder, so the take below is real sound and recorder() is not
    // used.
    Program p(server, false);
    p.addEpisode({QStringLiteral("Shadowing means speaking along with the speaker.")});
    p.open(0);
    QVERIFY(waitReady(p));
    QVERIFY(p.startTake());
    QProcess espeak;
    QProcess paplay;
    // Joins the two processes like a shell pipe. This has to be set up before they start, and the
    // take is already running so that the first word is not missed.
    espeak.setStandardOutputProcess(&paplay);
    espeak.start("espeak-ng", {"--stdout", "-s", "170", "Shadowing means speaking along with the speaker."});
    paplay.start("paplay", {});
    QVERIFY(paplay.waitForFinished(15000));
    espeak.waitForFinished();
    // Leaves half a second for the end of the speech to pass through the virtual microphone before
    // the take is finished.
    QTest::qWait(500);
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(p.location(), p.practice(0) + QStringLiteral("/result"), slowMachineMs);

    QCOMPARE(server.requestCount("/assess"), size_t(1));
    QVERIFY(p.lastResultArgs && p.lastResultArgs->recordingPath);
    const QString saved = *p.lastResultArgs->recordingPath;
    QCOMPARE(saved, p.savedRecording(0));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype dataBytes = bytes.size() - wav::headerBytes;
    // At 32000 bytes a second this asks for more than one second of sound, which shows that the
    // take was not cut off early.
    QVERIFY2(dataBytes > 32000, qPrintable(QString::number(dataBytes))); // over a second of sound
    // The header holds the length of the sound, which is known only when the take ends. Rebuilding
    // it from the file size proves that it was filled in correctly.
    QCOMPARE(bytes.left(wav::headerBytes), wav::header(quint32(dataBytes)));
    // What was sent is what was kept.
    std::string uploaded;
    // The recording is the part that carries a file name; its content is compared byte for byte
    // with the file kept on disk.
    for (const auto& part : server.lastRequest().parts)
        if (!part.filename.empty())
            uploaded = part.content;
    QCOMPARE(QByteArray::fromStdString(uploaded), bytes);
    QCOMPARE(p.attemptRows(), 1);
}

// Pictures of the practice screen for people to look at: set KESTRUNE_SCREENSHOTS to a folder.
void TestPracticeScreen::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    test::ScriptedServer server;
    Program p(server);
    auto save = [&](const QString& name) {
        QTest::qWait(400);
        QVERIFY(p.window->grab().save(QDir(folder).filePath(name)));
    };
    test::ScriptedReply slow{200, assessBody};
    slow.delay = 5000ms;
    server.on("POST", "/assess", slow);
    p.addEpisode({QStringLiteral("So today I want to talk about how to sound smart in your next meeting."),
                  QStringLiteral("[Music]"), QStringLiteral("The first thing is to slow down.")});
    p.score(0, 84);
    p.open(0);
    QVERIFY(waitReady(p));
    QTRY_VERIFY(p.scoreAction()->isVisible());
    save(QStringLiteral("practice_ready.png"));
    QVERIFY(p.startTake());
    const double levels[] = {-48, -40, -31, -22, -12, -8, -15, -27, -35, -44, -20, -10, -6, -14, -30, -38,
                             -24, -11, -7, -18, -33, -45, -26, -13, -9, -16, -29, -41, -21, -12};
    for (double level : levels)
        p.recorder()->report(level);
    save(QStringLiteral("practice_recording.png"));
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_VERIFY(p.screen()->take()->isAssessing());
    save(QStringLiteral("practice_scoring.png"));
    p.container->router().go(p.practice(1));
    QTRY_VERIFY(p.screen() && p.screen()->page() == SegmentPracticeScreen::Page::Practice);
    QVERIFY(waitReady(p));
    save(QStringLiteral("practice_listen_only.png"));

    // The smallest window and a large one, ready and recording.
    for (const QSize size : {QSize(800, 600), QSize(1280, 1000)}) {
        const QString suffix = QStringLiteral("_%1x%2.png").arg(size.width()).arg(size.height());
        p.window->resize(size);
        p.container->router().go(p.practice(2));
        QTRY_VERIFY(p.screen() && p.screen()->page() == SegmentPracticeScreen::Page::Practice);
        QVERIFY(waitReady(p));
        save(QStringLiteral("practice_ready") + suffix);
        QVERIFY(p.startTake());
        for (double level : levels)
            p.recorder()->report(level);
        save(QStringLiteral("practice_recording") + suffix);
        p.container->router().go(p.practice(0));
        QTRY_VERIFY(p.screen() && p.screen()->page() == SegmentPracticeScreen::Page::Practice);
    }

    // The studio at the smallest size: a slower speaker on a loop with Along on, speaker then
    // me under way, the list of keys, and a page that plays at 1x only.
    p.window->resize(800, 600);
    StudioPage page;
    page.install(p, 3000);
    keepTake(p, 0);
    p.container->router().go(QStringLiteral("/"));
    p.open(0);
    QVERIFY(waitReady(p));
    auto* row = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QTRY_VERIFY(row->compareChip()->isEnabled());
    QTest::mouseClick(row->rateChip(0.75), Qt::LeftButton);
    QTest::mouseClick(row->loopChip(LoopMode::Three), Qt::LeftButton);
    QTest::mouseClick(row->alongChip(), Qt::LeftButton);
    save(QStringLiteral("practice_studio_along_800x600.png"));
    QTest::mouseClick(p.play(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(p.screen()->studio()->playNumber() == 2, slowMachineMs);
    save(QStringLiteral("practice_studio_loop_800x600.png"));
    QTest::mouseClick(p.play(), Qt::LeftButton);
    QTRY_COMPARE(p.screen()->studio()->run(), SpeakerStudio::Run::None);
    QTRY_VERIFY(row->compareChip()->isEnabled());
    QTest::mouseClick(row->compareChip(), Qt::LeftButton);
    QTRY_COMPARE(p.screen()->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    save(QStringLiteral("practice_studio_comparing_800x600.png"));
    p.press(Qt::Key_Question);
    QTRY_VERIFY(p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
    save(QStringLiteral("practice_studio_keys_800x600.png"));
    p.press(Qt::Key_Escape);
    QTRY_VERIFY(!p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
    QTRY_COMPARE(p.screen()->studio()->run(), SpeakerStudio::Run::None);
    const qsizetype playsBefore = page.clock->playsAt.size();
    QVERIFY(p.startTake()); // Along: the speaker with the take
    QTRY_COMPARE(page.clock->playsAt.size(), playsBefore + 1);
    for (double level : levels)
        p.recorder()->report(level);
    save(QStringLiteral("practice_studio_along_recording_800x600.png"));
    page.install(p, 3000, false);
    p.container->router().go(QStringLiteral("/"));
    p.open(2);
    QVERIFY(waitReady(p));
    QTRY_VERIFY(!p.find<StudioControlRow>(QStringLiteral("studioControlRow"))->rateChip(0.5)->isEnabled());
    save(QStringLiteral("practice_studio_no_speed_800x600.png"));
    p.window->resize(1280, 1000);
    save(QStringLiteral("practice_studio_no_speed_1280x1000.png"));

    // A take kept after its scoring failed, and one discarded, at the smallest size.
    p.window->resize(800, 600);
    server.on("POST", "/assess", {503, R"({"detail":"Down."})"});
    p.container->router().go(QStringLiteral("/"));
    p.open(2);
    QVERIFY(waitReady(p));
    QVERIFY(p.startTake());
    QTest::mouseClick(p.finish(), Qt::LeftButton);
    QTRY_VERIFY(p.screen()->take()->failure().has_value());
    save(QStringLiteral("practice_score_again_800x600.png"));
    QVERIFY(p.startTake());
    p.press(Qt::Key_Escape);
    QTRY_COMPARE(p.notice(), SegmentPracticeScreen::takeDiscardedText);
    save(QStringLiteral("practice_discarded_800x600.png"));
}

// Supplies main() with a QApplication, which widgets need, and runs the slots above. The moc
// output is included afterwards because the Q_OBJECT class is declared in this source file and not
// in a header.
QTEST_MAIN(TestPracticeScreen)
#include "tst_practice_screen.moc"
