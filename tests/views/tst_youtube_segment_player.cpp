// The embedded segment player: readiness, the segment timer, stops, reloads, tear-down and
// the application-wide order of web view creation and disposal; once against Qt WebEngine.
#include "ui/player/qt_web_engine_view.h"
#include "ui/player/youtube_segment_player.h"
#include "support/fake_web_view.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "ui/buttons.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// The expected page and watch addresses further down spell this id out, so a change here has to be
// made there too.
const QString videoId = QStringLiteral("abcDEF12345");

// A window with one player on fake web views, and what the player told its owner.
struct PlayerFixture {
    // The factory is shared with the players, and so is its log: one event list covers the views
    // of the players in a fixture, which lets a test compare times across two of them.
    std::shared_ptr<test::FakeWebViewFactory> views = std::make_shared<test::FakeWebViewFactory>();
    std::shared_ptr<test::FakeUrlOpener> opener = std::make_shared<test::FakeUrlOpener>();
    // Short, so that a player which has to use up its readiness attempts does so in a fraction of
    // a second. A test that needs another value sets it before add(), which copies it into the
    // services.
    std::chrono::milliseconds pollInterval = 5ms;
    std::chrono::milliseconds startLimit = 20000ms;
    QList<bool> playing;
    int readyCalls = 0;
    // Declared after the lists, the counter and the services, so it is destroyed before them.
    // Deleting the window deletes its players, and a callback fired during that still finds
    // playing and readyCalls alive.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QVBoxLayout* column = new QVBoxLayout(window.get());

    YoutubeSegmentPlayerInputs inputs(int startMs = 1200, int endMs = 4400, bool links = true)
    {
        YoutubeSegmentPlayerInputs in;
        in.videoId = videoId;
        in.startMs = startMs;
        in.endMs = endMs;
        in.showOpenInBrowser = links;
        // Both callbacks capture this, so the fixture must stay where it was built for as long as
        // a player can call back.
        in.onPlayingChanged = [this](bool value) { playing.push_back(value); };
        in.onReady = [this] { ++readyCalls; };
        return in;
    }

    YoutubeSegmentPlayer* add(YoutubeSegmentPlayerInputs in)
    {
        YoutubeSegmentPlayerServices services;
        services.webViews = views;
        services.urlOpener = opener;
        // Nothing has to listen on this port, as the fake views stand in for the browser. The
        // slash at the end must not be doubled when the embed path is joined on.
        services.backendBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        services.readyPollInterval = pollInterval;
        services.playStartLimit = startLimit;
        // The window owns the player through the parent link. A test may still delete it earlier,
        // because a deleted child takes itself out of its parent.
        auto* player = new YoutubeSegmentPlayer(std::move(in), services, window.get());
        column->addWidget(player);
        // Showing a window also shows the children it already has, but a child added to a visible
        // window stays hidden at first. The explicit show() makes a second player visible at once.
        if (window->isVisible())
            player->show();
        else
            window->show();
        return player;
    }

    test::WebViewLog& log() { return *views->log; }
};

// A player that is shown and ready on the default page.
YoutubeSegmentPlayer* readyPlayer(PlayerFixture& fixture, YoutubeSegmentPlayerInputs in)
{
    // QVERIFY cannot be used here, since on failure it returns without a value. A player that
    // stays unready is therefore only warned about and still returned, and the caller's own checks
    // have to catch it.
    auto* player = fixture.add(std::move(in));
    if (!QTest::qWaitFor([&] { return player->state()->isReady(); }, slowMachineMs))
        qWarning("the player did not become ready");
    return player;
}

// The embed page as the backend serves it: an HTML5 video element and the five functions.
const char* const embedPage = R"html(<!doctype html>
<html><body style="margin:0;background:#000">
<video id="clip" preload="auto" style="width:100%;height:100%"></video>
<script>
/* Twenty seconds of a quiet tone as a WAV file made in the page, so it is fully seekable. */
function toneWav(seconds) {
  var rate = 8000, samples = rate * seconds, data = new DataView(new ArrayBuffer(44 + samples * 2));
  function text(at, s) { for (var i = 0; i < s.length; ++i) data.setUint8(at + i, s.charCodeAt(i)); }
  text(0, "RIFF"); data.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
  data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, 1, true);
  data.setUint32(24, rate, true); data.setUint32(28, rate * 2, true); data.setUint16(32, 2, true);
  data.setUint16(34, 16, true); text(36, "data"); data.setUint32(40, samples * 2, true);
  for (var n = 0; n < samples; ++n) data.setInt16(44 + n * 2, Math.round(3000 * Math.sin(n / 3)), true);
  return URL.createObjectURL(new Blob([data.buffer], {type: "audio/wav"}));
}
var query = new URLSearchParams(location.search);
var startSeconds = Number(query.get("start_ms")) / 1000;
var clip = document.getElementById("clip");
clip.src = toneWav(20);
var calls = [];
function isReady() { calls.push("isReady"); return clip.readyState >= 3; }
function showSegmentStartFrame() { calls.push("show"); clip.pause(); clip.currentTime = startSeconds; }
function normalizeVolume() { calls.push("volume"); clip.muted = false; clip.volume = 1.0; }
function playSegment() { calls.push("play"); clip.currentTime = startSeconds; clip.play(); }
function pauseSegment() { calls.push("pause"); clip.pause(); }
</script></body></html>)html";

// Keeps a handle on the real web view the player creates, to look into its page.
class WatchedWebEngineViews final : public WebViewFactory {
public:
    std::unique_ptr<WebView> create() override
    {
        // The caller owns the view. The QPointer keeps no ownership and turns null when the view
        // is deleted, which is how a test sees that disposal is finished.
        auto view = _real.create();
        last = view.get();
        return view;
    }
    QPointer<WebView> last;

private:
    QtWebEngineViewFactory _real;
};

// Waits for the page's answer, so a check on the page reads as one expression. The view must still
// exist when this is called.
QVariant evaluateIn(WebView* view, const QString& script)
{
    return test::waitFor(view->evaluate(script));
}

} // namespace

class TestYoutubeSegmentPlayer : public QObject {
    Q_OBJECT
private slots:
    void readinessAnswers_data();
    void readinessAnswers();
    void playBeforeReadyDoesNothing();
    void segmentTimer_data();
    void segmentTimer();
    void playIsTimedFromItsStart_data();
    void playIsTimedFromItsStart();
    void playingAgainRestartsTheTimer();
    void playAtRate_data();
    void playAtRate();
    void pageEndsThePlay();
    void overlayStopsHidesAndShows();
    void destroyNativeTearsDown();
    void creationWaitsForDisposalAndPause();
    void unansweringPageStillReleasesTheQueue();
    void newSegmentReloadsInPlace();
    void watchPageAndDisplay_data();
    void watchPageAndDisplay();
    void realWebEngineReadyPlayPause();
};

void TestYoutubeSegmentPlayer::readinessAnswers_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("answersReady");
    QTest::newRow("true") << QVariant(true) << false << true;
    // A page may answer with the word instead of the boolean, and that counts as ready too.
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false << true;
    QTest::newRow("false") << QVariant(false) << false << false;
    // QVariant::toBool() would turn this text into true, as it does with the number 1 in the next
    // row. Both must be refused, so readiness cannot rest on a plain toBool().
    QTest::newRow("other text") << QVariant(QStringLiteral("ready")) << false << false;
    QTest::newRow("number 1") << QVariant(1) << false << false;
    QTest::newRow("nothing") << QVariant() << false << false;
    // An exception from the evaluation counts as "not ready yet": polling goes on, and the error
    // must not end it.
    QTest::newRow("evaluation fails") << QVariant() << true << false;
}

void TestYoutubeSegmentPlayer::readinessAnswers()
{
    QFETCH(QVariant, answer);
    QFETCH(bool, fails);
    QFETCH(bool, answersReady);
    PlayerFixture fixture;
    fixture.log().answer = [answer, fails](const QString& script) {
        if (fails && script == QLatin1String("isReady()"))
            throw std::runtime_error("page script failed");
        return script == QLatin1String("isReady()") ? answer : QVariant();
    };
    auto* player = fixture.add(fixture.inputs(1200, 4400));
    QVERIFY(!player->state()->isReady());

    QTRY_COMPARE_WITH_TIMEOUT(fixture.readyCalls, 1, slowMachineMs);
    QVERIFY(player->state()->isReady());
    QCOMPARE(fixture.views->views.size(), 1);
    QCOMPARE(fixture.log().events.at(1).what,
             QStringLiteral("load http://127.0.0.1:9/youtube/embed/abcDEF12345?start_ms=1200&end_ms=4400"));
    const QStringList scripts = fixture.log().scripts();
    if (answersReady) {
        QCOMPARE(scripts, QStringList({"isReady()", "showSegmentStartFrame()", YoutubeSegmentPlayerState::rateSupportedScript}));
    } else {
        // Forty unanswered attempts, then ready anyway, without the start frame.
        QCOMPARE(scripts.count(QStringLiteral("isReady()")), YoutubeSegmentPlayerState::readyPollAttempts);
        QCOMPARE(scripts.size(), YoutubeSegmentPlayerState::readyPollAttempts);
    }
    QTest::qWait(50);
    QCOMPARE(fixture.readyCalls, 1);
    QCOMPARE(fixture.log().scripts().size(), scripts.size());
    QVERIFY(fixture.playing.isEmpty());
}

void TestYoutubeSegmentPlayer::playBeforeReadyDoesNothing()
{
    PlayerFixture fixture;
    // At 250 ms an attempt, giving up after forty attempts takes about ten seconds. The player
    // therefore stays unready during the checks; at the fixture's 5 ms it could become ready in
    // the middle of them.
    fixture.pollInterval = 250ms;
    fixture.log().answer = [](const QString&) { return QVariant(false); };
    auto* player = fixture.add(fixture.inputs());
    // Waits for the first poll, so the play is refused while a page exists and is being asked, and
    // not merely because there is no view yet.
    QTRY_VERIFY(fixture.log().scripts().contains(QStringLiteral("isReady()")));

    test::waitFor(player->state()->playSegment());
    QVERIFY(!player->state()->isReady());
    QVERIFY(fixture.playing.isEmpty());
    // The stop timer is found by its object name, and it exists before the first play. An idle
    // timer shows that the refused play scheduled no stop.
    QVERIFY(!player->state()->findChild<QTimer*>(QStringLiteral("youtubeSegmentStopTimer"))->isActive());
    // Neither the volume nor the play script may have been sent: a refused play leaves the page
    // alone.
    for (const QString& script : fixture.log().scripts())
        QCOMPARE(script, QStringLiteral("isReady()"));
}

void TestYoutubeSegmentPlayer::segmentTimer_data()
{
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("endMs");
    QTest::addColumn<int>("stopsAfterMs");
    // The stop comes 450 ms after the segment's length: 13200 - 10000 = 3200, and 3200 + 450 =
    // 3650.
    QTest::newRow("3,200 ms segment") << 10000 << 13200 << 3650;
    // 30 + 450 = 480 lies below the shortest play of 500 ms, so the timer is raised to 500.
    QTest::newRow("30 ms segment") << 10000 << 10030 << 500;
    // A negative length is no error and ends at the same 500 ms floor.
    QTest::newRow("end before start") << 10000 << 9000 << 500;
    // 200000 + 450 is cut to the longest play of 120000 ms.
    QTest::newRow("200 s segment") << 0 << 200000 << 120000;
}

void TestYoutubeSegmentPlayer::segmentTimer()
{
    QFETCH(int, startMs);
    QFETCH(int, endMs);
    QFETCH(int, stopsAfterMs);
    PlayerFixture fixture;
    auto* player = readyPlayer(fixture, fixture.inputs(startMs, endMs));
    QVERIFY(player->state()->isReady());
    const int before = int(fixture.log().scripts().size());

    // The page says at once that the play has begun.
    fixture.log().answer = [](const QString& script) {
        return script == QLatin1String("isReady()") || script == QLatin1String(YoutubeSegmentPlayerState::segmentStartedScript)
                   ? QVariant(true)
                   : QVariant();
    };
    test::waitFor(player->state()->playSegment());
    QElapsedTimer sincePlay;
    sincePlay.start();
    QCOMPARE(fixture.playing, QList<bool>({true}));
    auto* timer = player->state()->findChild<QTimer*>(QStringLiteral("youtubeSegmentStopTimer"));
    QTRY_VERIFY(timer->isActive());
    QCOMPARE(fixture.log().scripts().mid(before, 3),
             QStringList({"normalizeVolume()", "playSegment()", YoutubeSegmentPlayerState::segmentStartedScript}));
    QCOMPARE(timer->interval(), stopsAfterMs);
    if (stopsAfterMs > 5000)
        return; // the interval is the check; two minutes of waiting would add nothing

    QTRY_COMPARE_WITH_TIMEOUT(fixture.playing, QList<bool>({true, false}), stopsAfterMs + slowMachineMs);
    QVERIFY2(sincePlay.elapsed() >= stopsAfterMs - 20, qPrintable(QString::number(sincePlay.elapsed())));
    // A page that cannot tell the segment's end is asked once, then left to the timer.
    QTRY_COMPARE(fixture.log().scripts().mid(before),
                 QStringList({"normalizeVolume()", "playSegment()", YoutubeSegmentPlayerState::segmentStartedScript,
                              YoutubeSegmentPlayerState::segmentEndedScript, "pauseSegment()"}));
    QVERIFY(player->state()->isReady());
}

void TestYoutubeSegmentPlayer::playIsTimedFromItsStart_data()
{
    QTest::addColumn<int>("startsAfterMs"); // -1: the page cannot tell; -2: it never starts
    QTest::newRow("the page says it began 600 ms late") << 600;
    QTest::newRow("a page with only the five functions") << -1;
    QTest::newRow("a play that never begins") << -2;
}

// A video that starts late still plays its whole segment: the stop counts from the moment the
// page says the play began. A page that cannot say is timed from the request; a play that never
// begins is stopped at the limit and reported like any stop.
void TestYoutubeSegmentPlayer::playIsTimedFromItsStart()
{
    QFETCH(int, startsAfterMs);
    PlayerFixture fixture;
    // Long enough for the start at 600 ms to count as a start, and short enough that the play
    // which never begins ends soon.
    fixture.startLimit = 1500ms;
    auto* player = readyPlayer(fixture, fixture.inputs(1000, 1100)); // plays 550 ms
    const int playMs = YoutubeSegmentPlayerState::segmentPlayMs(1000, 1100);
    // Shared: the page may still be asked while the fixture goes.
    auto sincePlay = std::make_shared<QElapsedTimer>();
    // One function covers the three rows. For -1 the start question gets an empty answer, meaning
    // the page cannot tell; for -2 it stays false; for 600 it turns true once 600 ms have passed.
    fixture.log().answer = [sincePlay, startsAfterMs](const QString& script) -> QVariant {
        if (script == QLatin1String("isReady()"))
            return true;
        if (script != QLatin1String(YoutubeSegmentPlayerState::segmentStartedScript) || startsAfterMs == -1)
            return {};
        return startsAfterMs >= 0 && sincePlay->elapsed() >= startsAfterMs;
    };
    // Started before the request, because the late start and the limit are both measured from it.
    sincePlay->start();
    test::waitFor(player->state()->playSegment());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.playing, QList<bool>({true, false}), slowMachineMs);
    const qint64 stoppedAfter = sincePlay->elapsed();
    // The three rows give 600 + 550 = 1150 ms, 0 + 550 = 550 ms for a page that cannot tell, and
    // 1500 ms, the limit alone, for a play that never begins.
    const qint64 expected = startsAfterMs == -2 ? 1500 : std::max(startsAfterMs, 0) + playMs;
    QVERIFY2(stoppedAfter >= expected - 20, qPrintable(QStringLiteral("%1 < %2").arg(stoppedAfter).arg(expected)));
    QTRY_COMPARE(fixture.log().scripts().last(), QStringLiteral("pauseSegment()"));
    // Both sides are compared as booleans: a page that answers false is asked again, while one
    // that gives no answer is not asked a second time.
    QCOMPARE(fixture.log().count(QStringLiteral("script ") + YoutubeSegmentPlayerState::segmentStartedScript) > 1,
             startsAfterMs != -1);
}

void TestYoutubeSegmentPlayer::playingAgainRestartsTheTimer()
{
    PlayerFixture fixture;
    // A 30 ms segment plays for the 500 ms minimum, which leaves room for a second play at 300 ms.
    auto* player = readyPlayer(fixture, fixture.inputs(1000, 1030));
    test::waitFor(player->state()->playSegment());
    QTest::qWait(300);
    test::waitFor(player->state()->playSegment());
    QElapsedTimer sinceSecondPlay;
    sinceSecondPlay.start();
    // The second play is reported again, though nothing stopped in between, and the two plays
    // share a single stop.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.playing, QList<bool>({true, true, false}), slowMachineMs);
    // If the first timer kept running, the stop would come at 500 ms, about 200 ms after the
    // second play. At least 480 ms shows that the full time began anew.
    QVERIFY2(sinceSecondPlay.elapsed() >= 480, qPrintable(QString::number(sinceSecondPlay.elapsed())));
}

void TestYoutubeSegmentPlayer::playAtRate_data()
{
    QTest::addColumn<bool>("pageHasRate");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("endMs");
    QTest::addColumn<int>("stopsAfterMs");
    QTest::addColumn<double>("playsAt");
    QTest::newRow("1x, 3,200 ms") << true << 1.0 << 10000 << 13200 << 3650 << 1.0;
    QTest::newRow("0.75x, 3,200 ms") << true << 0.75 << 10000 << 13200 << 4717 << 0.75;
    QTest::newRow("0.5x, 3,200 ms") << true << 0.5 << 10000 << 13200 << 6850 << 0.5;
    QTest::newRow("0.5x, 30 ms") << true << 0.5 << 10000 << 10030 << 510 << 0.5;
    QTest::newRow("0.5x, 100 s") << true << 0.5 << 0 << 100000 << 120000 << 0.5;
    QTest::newRow("0.5x on a page without the rate") << false << 0.5 << 10000 << 13200 << 3650 << 1.0;
}

// The speed reaches the page before each play, and the play lasts its length over the speed;
// a page without the function plays at 1x and the player says so.
void TestYoutubeSegmentPlayer::playAtRate()
{
    QFETCH(bool, pageHasRate);
    QFETCH(double, rate);
    QFETCH(int, startMs);
    QFETCH(int, endMs);
    QFETCH(int, stopsAfterMs);
    QFETCH(double, playsAt);
    QCOMPARE(YoutubeSegmentPlayerState::segmentPlayMs(startMs, endMs, playsAt), stopsAfterMs);
    PlayerFixture fixture;
    fixture.log().answer = [pageHasRate](const QString& script) -> QVariant {
        if (script == QLatin1String("isReady()") || script == QLatin1String(YoutubeSegmentPlayerState::segmentStartedScript))
            return true;
        if (script == QLatin1String(YoutubeSegmentPlayerState::rateSupportedScript))
            return pageHasRate;
        if (script == QLatin1String(YoutubeSegmentPlayerState::segmentEndedScript))
            return false;
        return {};
    };
    auto* player = readyPlayer(fixture, fixture.inputs(startMs, endMs));
    QCOMPARE(player->state()->rateSupported(), pageHasRate);
    test::waitFor(player->state()->setPlaybackRate(rate));
    QCOMPARE(player->state()->playbackRate(), playsAt);
    test::waitFor(player->state()->playSegment());
    auto* timer = player->state()->findChild<QTimer*>(QStringLiteral("youtubeSegmentStopTimer"));
    QTRY_VERIFY(timer->isActive());
    QCOMPARE(timer->interval(), stopsAfterMs);
    const QStringList scripts = fixture.log().scripts();
    const QString setRate = QStringLiteral("setPlaybackRate(%1)").arg(rate);
    if (pageHasRate)
        QVERIFY(scripts.indexOf(setRate) >= 0 && scripts.indexOf(setRate) < scripts.indexOf(QStringLiteral("playSegment()")));
    else
        QVERIFY(!scripts.contains(setRate));
    test::waitFor(player->state()->stopSegment());
}

// A page that tells the segment's end ends the play then, well before the timer's limit.
void TestYoutubeSegmentPlayer::pageEndsThePlay()
{
    PlayerFixture fixture;
    auto sincePlay = std::make_shared<QElapsedTimer>();
    fixture.log().answer = [sincePlay](const QString& script) -> QVariant {
        if (script == QLatin1String("isReady()") || script == QLatin1String(YoutubeSegmentPlayerState::segmentStartedScript))
            return true;
        if (script == QLatin1String(YoutubeSegmentPlayerState::segmentEndedScript))
            return sincePlay->isValid() && sincePlay->elapsed() >= 300;
        return {};
    };
    auto* player = readyPlayer(fixture, fixture.inputs(10000, 13200)); // a 3,650 ms limit
    sincePlay->start();
    test::waitFor(player->state()->playSegment());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.playing, QList<bool>({true, false}), slowMachineMs);
    const qint64 endedAfter = sincePlay->elapsed();
    QVERIFY2(endedAfter >= 300 && endedAfter < 3000, qPrintable(QString::number(endedAfter)));
    QVERIFY(!player->state()->findChild<QTimer*>(QStringLiteral("youtubeSegmentStopTimer"))->isActive());
}

void TestYoutubeSegmentPlayer::overlayStopsHidesAndShows()
{
    PlayerFixture fixture;
    auto* player = readyPlayer(fixture, fixture.inputs());
    auto* web = fixture.views->views.at(0)->widget();
    QCOMPARE(web->parentWidget(), player->findChild<QWidget*>(QStringLiteral("youtubePlayerVideoArea")));
    QVERIFY(web->isVisible());
    test::waitFor(player->state()->playSegment());

    test::waitFor(player->state()->hideForOverlay());
    // Hiding for an overlay is a real stop: the owner is told, the page is paused and only then is
    // the view hidden. A view hidden without the pause could go on sounding behind the overlay.
    QCOMPARE(fixture.playing, QList<bool>({true, false}));
    QCOMPARE(fixture.log().scripts().last(), QStringLiteral("pauseSegment()"));
    QCOMPARE(fixture.log().events.last().what, QStringLiteral("hide"));
    QVERIFY(!web->isVisible());
    QVERIFY(!player->state()->findChild<QTimer*>(QStringLiteral("youtubeSegmentStopTimer"))->isActive());
    QVERIFY(player->state()->isReady());

    // Showing again reuses the same view and does not resume the play, as the list of reports
    // below confirms.
    player->state()->showAfterOverlay();
    QVERIFY(web->isVisible());
    QCOMPARE(fixture.log().count(QStringLiteral("dispose")), 0);

    // A stop with nothing playing still tells the owner.
    test::waitFor(player->state()->stopSegment());
    QCOMPARE(fixture.playing, QList<bool>({true, false, false}));
}

void TestYoutubeSegmentPlayer::destroyNativeTearsDown()
{
    PlayerFixture fixture;
    auto* player = readyPlayer(fixture, fixture.inputs());
    auto* placeholder = player->findChild<QWidget*>(QStringLiteral("youtubePlayerPlaceholder"));
    QVERIFY(!placeholder->isVisible());
    test::waitFor(player->state()->playSegment());

    QElapsedTimer sinceDestroy;
    sinceDestroy.start();
    test::waitFor(player->state()->destroyNative());
    const qint64 took = sinceDestroy.elapsed();
    // The task includes the 220 ms pause after the disposal, so whoever waits for it knows that
    // the pause is over too.
    QVERIFY2(took >= 220, qPrintable(QString::number(took)));
    QCOMPARE(fixture.playing, QList<bool>({true, false}));
    QVERIFY(!player->state()->isReady());
    QVERIFY(!player->state()->hasWebView());
    QVERIFY(placeholder->isVisible());
    // The factory's entry is a guarded pointer: null means that the view object is really gone,
    // not just hidden.
    QVERIFY(fixture.views->views.at(0).isNull());
    // The page is paused, hidden and then disposed.
    QStringList tail;
    for (const auto& event : fixture.log().events.mid(fixture.log().events.size() - 3))
        tail << event.what;
    QCOMPARE(tail, QStringList({"script pauseSegment()", "hide", "dispose"}));

    // Taken after the tear-down as the baseline. The refused play, the second tear-down and the
    // hide and show must add no event to it.
    const int eventsBefore = int(fixture.log().events.size());
    test::waitFor(player->state()->playSegment());
    QCOMPARE(fixture.playing, QList<bool>({true, false}));

    // A second tear-down still takes its turn and its pause; nothing is recreated.
    sinceDestroy.restart();
    test::waitFor(player->state()->destroyNative());
    QVERIFY2(sinceDestroy.elapsed() >= 220, qPrintable(QString::number(sinceDestroy.elapsed())));
    // Becoming visible again must not bring a view back once the player has been torn down; the
    // wait gives queued work time to run.
    player->hide();
    player->show();
    QTest::qWait(50);
    QCOMPARE(fixture.log().events.size(), eventsBefore);
    QCOMPARE(fixture.views->views.size(), 1);
}

void TestYoutubeSegmentPlayer::creationWaitsForDisposalAndPause()
{
    PlayerFixture fixture;
    auto* first = readyPlayer(fixture, fixture.inputs());

    // The first player is torn down and a second one shown straight after.
    bool destroyed = false;
    // The lambda captures nothing, because a coroutine would use captures of a lambda object that
    // may be gone by then. The task and the pointer are parameters and live in the coroutine's
    // frame. The flag behind the pointer must outlive the task, which the wait for destroyed below
    // ensures.
    auto watch = [](QCoro::Task<void> task, bool* done) -> QCoro::Task<void> {
        co_await std::move(task);
        *done = true;
    };
    // Started without waiting, so the second player asks for its view while the first disposal is
    // still under way.
    runDetached(watch(first->state()->destroyNative(), &destroyed), QStringLiteral("test"));
    auto* second = fixture.add(fixture.inputs(5000, 8000));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.views->views.size(), 2, slowMachineMs);
    QTRY_VERIFY(destroyed);

    const auto disposed = fixture.log().first(QStringLiteral("dispose"), 1);
    const auto created = fixture.log().first(QStringLiteral("create"), 2);
    QVERIFY(disposed && created);
    // Measured from the disposal of the first view to the creation of the second, using the times
    // in the shared log. The pause belongs to the queue, so it holds between different players as
    // well.
    QVERIFY2(created->atMs - disposed->atMs >= 220,
             qPrintable(QStringLiteral("%1 ms after the disposal").arg(created->atMs - disposed->atMs)));

    // Removing a player from the screen queues its disposal the same way.
    delete second;
    fixture.add(fixture.inputs(9000, 9500));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.views->views.size(), 3, slowMachineMs);
    const auto secondDisposed = fixture.log().first(QStringLiteral("dispose"), 2);
    const auto thirdCreated = fixture.log().first(QStringLiteral("create"), 3);
    QVERIFY(secondDisposed && thirdCreated);
    QVERIFY2(thirdCreated->atMs - secondDisposed->atMs >= 220,
             qPrintable(QStringLiteral("%1 ms after the disposal").arg(thirdCreated->atMs - secondDisposed->atMs)));
}

void TestYoutubeSegmentPlayer::unansweringPageStillReleasesTheQueue()
{
    PlayerFixture fixture;
    // The pause script is the first step of a tear-down. Left without an answer, it would block
    // the queue for good if there were no limit on the wait.
    fixture.log().unanswered = QStringList({QStringLiteral("pauseSegment()")});
    auto* player = readyPlayer(fixture, fixture.inputs());

    QElapsedTimer sinceDestroy;
    sinceDestroy.start();
    test::waitFor(player->state()->destroyNative());
    const qint64 took = sinceDestroy.elapsed();
    const qint64 limit = (YoutubeSegmentPlayerState::disposeScriptLimit + YoutubeSegmentPlayerState::disposePause).count();
    // The lower bound shows that the page was given its full time to answer and that the pause
    // still followed. The upper one leaves two seconds for a slow machine.
    QVERIFY2(took >= limit - 20 && took < limit + 2000, qPrintable(QString::number(took)));
    QCOMPARE(fixture.log().count(QStringLiteral("dispose"), 1), 1);

    fixture.add(fixture.inputs(5000, 8000));
    QTRY_COMPARE(fixture.views->views.size(), 2);
}

void TestYoutubeSegmentPlayer::newSegmentReloadsInPlace()
{
    PlayerFixture fixture;
    auto* player = readyPlayer(fixture, fixture.inputs(1200, 4400));
    test::waitFor(player->state()->playSegment());
    QCOMPARE(fixture.readyCalls, 1);

    player->setInputs(fixture.inputs(7000, 9000));
    // These three checks run without returning to the event loop, so setInputs() itself must
    // report the stop, drop readiness and stop the timer. A timer left running would cut into the
    // new segment.
    QCOMPARE(fixture.playing, QList<bool>({true, false}));
    QVERIFY(!player->state()->isReady());
    QVERIFY(!player->state()->findChild<QTimer*>(QStringLiteral("youtubeSegmentStopTimer"))->isActive());
    QTRY_COMPARE(fixture.readyCalls, 2);
    // The new segment is loaded into the existing view, so no disposal and no 220 ms pause are
    // needed.
    QCOMPARE(fixture.views->views.size(), 1);
    QCOMPARE(fixture.log().count(QStringLiteral("load http://127.0.0.1:9/youtube/embed/abcDEF12345?start_ms=7000&end_ms=9000")), 1);
    QTest::qWait(50);
    QCOMPARE(fixture.readyCalls, 2);

    // Only the size changes: no reload, nothing told.
    const int eventsBefore = int(fixture.log().events.size());
    // The links go as well, and the callbacks are new objects. None of this belongs to the page's
    // address, so it must not cause a reload.
    auto smaller = fixture.inputs(7000, 9000, false);
    smaller.height = 108;
    player->setInputs(smaller);
    QTest::qWait(50);
    QCOMPARE(fixture.log().events.size(), eventsBefore);
    QCOMPARE(fixture.playing, QList<bool>({true, false}));
    QVERIFY(player->state()->isReady());
    // The width follows from the height at 16:9: 108 * 16 / 9 = 192.
    QCOMPARE(player->findChild<QWidget*>(QStringLiteral("youtubePlayerVideoArea"))->size(), QSize(192, 108));
}

void TestYoutubeSegmentPlayer::watchPageAndDisplay_data()
{
    QTest::addColumn<int>("startMs");
    QTest::addColumn<QString>("watchUrl");
    // Whole seconds are cut, not rounded: 12999 ms gives 12, where rounding would give 13.
    QTest::newRow("12,999 ms") << 12999 << "https://www.youtube.com/watch?v=abcDEF12345&t=12s";
    QTest::newRow("12,500 ms") << 12500 << "https://www.youtube.com/watch?v=abcDEF12345&t=12s";
    // The time stays in the address even when it is zero.
    QTest::newRow("start of the video") << 0 << "https://www.youtube.com/watch?v=abcDEF12345&t=0s";
}

void TestYoutubeSegmentPlayer::watchPageAndDisplay()
{
    QFETCH(int, startMs);
    QFETCH(QString, watchUrl);
    PlayerFixture fixture;
    auto* player = fixture.add(fixture.inputs(startMs, startMs + 2000));
    auto* area = player->findChild<QWidget*>(QStringLiteral("youtubePlayerVideoArea"));
    // The default height of 264 gives 264 * 16 / 9 = 469.3, cut to 469.
    QCOMPARE(area->size(), QSize(469, 264));
    auto* link = player->findChild<MaterialButton*>(QStringLiteral("youtubePlayerOpenInBrowser"));
    auto* creator = player->findChild<QAbstractButton*>(QStringLiteral("youtubePlayerCreatorLine"));
    QVERIFY(link->isVisible() && creator->isVisible());
    QCOMPARE(link->text(), QStringLiteral("YouTube"));
    QCOMPARE(link->iconName(), QStringLiteral("open_in_new"));
    QCOMPARE(creator->text(), QStringLiteral("Enjoying this? Give the original creator a like on YouTube. 😊"));
    // From top to bottom come the video, the link and the creator line. QRect::bottom() is the
    // last row inside the rectangle, so widgets that touch also pass.
    QVERIFY(link->geometry().top() >= area->geometry().bottom());
    QVERIFY(creator->geometry().top() >= link->geometry().bottom());

    // The clicks come without waiting for readiness, since opening the watch page does not depend
    // on the player. Each click opens the address once.
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::mouseClick(creator, Qt::LeftButton);
    QCOMPARE(fixture.opener->opened, QList<QUrl>({QUrl(watchUrl), QUrl(watchUrl)}));

    // Without the links, only the video area shows.
    auto* bare = fixture.add(fixture.inputs(startMs, startMs + 2000, false));
    QVERIFY(!bare->findChild<QWidget*>(QStringLiteral("youtubePlayerOpenInBrowser"))->isVisible());
    QVERIFY(!bare->findChild<QWidget*>(QStringLiteral("youtubePlayerCreatorLine"))->isVisible());
}

void TestYoutubeSegmentPlayer::realWebEngineReadyPlayPause()
{
    test::ScriptedServer server;
    server.on("GET", "/youtube/embed/realVideo01", test::ScriptedReply{200, embedPage, "text/html; charset=utf-8"});
    auto views = std::make_shared<WatchedWebEngineViews>();
    YoutubeSegmentPlayerServices services;
    services.webViews = views;
    services.urlOpener = std::make_shared<test::FakeUrlOpener>();
    services.backendBaseUrl = server.baseUrl();

    // The callbacks refer to these two locals, which are declared before the window and so outlive
    // the player in it.
    QList<bool> playing;
    int readyCalls = 0;
    YoutubeSegmentPlayerInputs inputs;
    inputs.videoId = QStringLiteral("realVideo01");
    inputs.startMs = 2000;
    inputs.endMs = 6000;
    inputs.onPlayingChanged = [&](bool value) { playing.push_back(value); };
    inputs.onReady = [&] { ++readyCalls; };
    auto window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    auto* player = new YoutubeSegmentPlayer(inputs, services, window.get());
    column->addWidget(player);
    window->show();
    // However the test ends, the page goes before the browser engine shuts down.
    auto tearDown = qScopeGuard([&] {
        window.reset();
        QTest::qWaitFor([&] { return !views->last; }, slowMachineMs);
        QTest::qWait(50);
    });

    // Generous but bounded: a cold browser engine under the sanitizers starts slowly.
    QTRY_VERIFY_WITH_TIMEOUT(player->state()->isReady(), slowMachineMs);
    QCOMPARE(readyCalls, 1);
    QPointer<WebView> view = views->last;
    QVERIFY(view);
    const auto requests = server.requests();
    const auto embedRequest = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.path == "/youtube/embed/realVideo01";
    });
    QVERIFY(embedRequest != requests.end());
    // The multimap is sorted by key, so this compares the parameters whatever their order in the
    // address.
    QCOMPARE(embedRequest->params, (std::multimap<std::string, std::string>{{"end_ms", "6000"}, {"start_ms", "2000"}}));
    // The page said it was ready (not the give-up after forty attempts) and showed the start.
    QCOMPARE(evaluateIn(view, QStringLiteral("calls.indexOf('show') >= 0")), QVariant(true));
    QCOMPARE(evaluateIn(view, QStringLiteral("clip.paused")), QVariant(true));
    // 2000 ms is 2.0 seconds, and the paused clip must stand exactly there. The page's tone is
    // fully seekable, so the position is not rounded to another one.
    QCOMPARE(evaluateIn(view, QStringLiteral("clip.currentTime")).toDouble(), 2.0);

    test::waitFor(player->state()->playSegment());
    QCOMPARE(playing, QList<bool>({true}));
    // The position has to pass 2.05, beyond the start at 2.0. That proves the clip is moving, not
    // merely that play was called.
    QVERIFY(QTest::qWaitFor([&] { return evaluateIn(view, QStringLiteral("!clip.paused && clip.currentTime > 2.05")).toBool(); },
                            20000));
    // Everything the page was asked from the volume call on: the volume comes before the play, and
    // no pause or further readiness poll is among it.
    QCOMPARE(evaluateIn(view, QStringLiteral("calls.slice(calls.indexOf('volume')).join(',')")),
             QVariant(QStringLiteral("volume,play")));

    // Stops by hand well before the timer would, as this segment is timed at 4000 + 450 = 4450 ms.
    test::waitFor(player->state()->stopSegment());
    QCOMPARE(playing, QList<bool>({true, false}));
    QCOMPARE(evaluateIn(view, QStringLiteral("clip.paused")), QVariant(true));

    test::waitFor(player->state()->destroyNative());
    QVERIFY(!player->state()->isReady());
    // Retries because the view may be deleted slightly after the tear-down task has finished.
    QTRY_VERIFY(!view);
}

// Creates the application object that the widgets need and runs the slots. The .moc file is
// included below because a class with Q_OBJECT defined in a .cpp file needs its generated code in
// the same file.
QTEST_MAIN(TestYoutubeSegmentPlayer)
#include "tst_youtube_segment_player.moc"
