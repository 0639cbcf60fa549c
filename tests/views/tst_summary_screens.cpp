// The episode summary and the ranking page against a scripted backend, with fake players and
// once with the real gapless output.
#include "app/app.h"
#include "app/app_container.h"
#include "core/audio/wav_format.h"
#include "core/util/async.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/repositories/podcast_repository.h"
#include "data/user/user_profile_service.h"
#include "features/account/auth_screen.h"
#include "features/account/paragraph_label.h"
#include "features/account/ranking_board_view.h"
#include "features/account/ranking_screen.h"
#include "features/shadow/episode_summary_data.h"
#include "features/shadow/episode_summary_screen.h"
#include "support/fake_media.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/notice_host.h"
#include "ui/router/router.h"
#include "ui/text_field.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QTest>

#include <nlohmann/json.hpp>

#include <tuple>

using namespace kestrune;
using Json = nlohmann::ordered_json;

namespace {

// The eleven letters after v= become the ranking key yt:aaaaaaaaaaa, which the board answers and
// the key tests use.
const QString watchUrl = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
// The backend's answer to a login. The user id and the token are the same as those signIn stores,
// so tests can expect u-42 and tok-ann whichever way the learner signed in.
const char* annAnswer = R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann","email_verified":true},)"
                        R"("session_token":"tok-ann","message":"Signed in.","email_sent":false})";

// The program on a temp folder and a scripted backend; players are fakes unless realPlayer.
struct Program {
    // Declared first and so destroyed last, after the window and the container that work in it.
    test::TestFolder folder;
    // Only referred to, so the server has to outlive the program. Tests may change its answers
    // while the program runs.
    test::ScriptedServer& server;
    // The code that asked for a player owns it. These guarded pointers only watch, and turn null
    // when a player is deleted.
    QList<QPointer<test::FakeAudioPlayer>> players;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<KestruneApp> window;
    // The episode added last. Paths, scores and openSummary all refer to this one.
    qint64 episode = 0;
    // Row ids by segment index, for the latest episode only.
    QList<qint64> segments;

    explicit Program(test::ScriptedServer& backend, bool realPlayer = false) : server(backend)
    {
        Platform platform = folder.platform();
        if (!realPlayer) {
            // Captures this, which is sound because Program cannot be copied or moved: it holds
            // unique pointers and declares a destructor.
            platform.createPlayer = [this]() -> std::unique_ptr<AudioPlayer> {
                auto player = std::make_unique<test::FakeAudioPlayer>();
                // The raw pointer has to be noted before the return, which gives the ownership
                // away and leaves player empty.
                players << player.get();
                return player;
            };
        }
        container = std::make_unique<AppContainer>(AppContainerOverrides{platform, backend.baseUrl(), {}, {}, {}});
        // The cast needs a QApplication, not just a core application; QTEST_MAIN creates one when
        // Qt Widgets is in use.
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window = std::make_unique<KestruneApp>(*container);
        window->resize(720, 900);
        window->show();
        window->activateWindow();
        // A window that stays inactive only logs a warning, so tests that do not depend on focus
        // can still pass.
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("the window did not become active");
    }

    // The window was built on a reference to the container and its screens use the container's
    // services, so it has to go first.
    ~Program()
    {
        window.reset();
        container.reset();
    }

    // An episode with these reference texts as its segments.
    void addEpisode(const QStringList& sentences, const QString& url = watchUrl, const QString& title = QStringLiteral("Talk"))
    {
        EpisodePatch e;
        // The address serves as the guid as well. A test that needs another guid has to update the
        // row afterwards.
        e.guid = url;
        e.audioUrl = url;
        e.title = title;
        e.fromYoutube = true;
        episode = test::waitFor(container->database().insert<Episodes>(e));
        // Rows of an earlier episode stay in the database but can no longer be reached through
        // this list.
        segments.clear();
        for (int i = 0; i < sentences.size(); ++i) {
            SegmentPatch s;
            s.episodeId = episode;
            s.segmentIndex = i;
            // A segment starts every 4000 ms and lasts 3500 ms: index 2 runs from 8000 to 11500,
            // which leaves half a second before the next.
            s.startMs = i * 4000;
            s.endMs = i * 4000 + 3500;
            s.referenceText = sentences[i];
            s.wordTimingsJson = std::optional<QString>();
            segments << test::waitFor(container->database().insert<Segments>(s));
        }
    }

    // Adds one attempt to a segment of the latest episode; index has to be below the number of
    // sentences given to addEpisode. Repeated calls for one segment add attempts and do not
    // overwrite the earlier one.
    void score(int index, double pronunciation)
    {
        AssessResult result;
        result.pronunciationScore = pronunciation;
        test::waitFor(container->repository().saveAttempt(result, segments[index]));
    }

    // Built from the episode id and the index, so it is only meaningful after addEpisode.
    QString recordingPath(int index) { return segmentRecordingFilePath(*container->platform().paths, episode, index); }

    // Call it before openSummary, because the screen collects its recordings while loading. The
    // bytes need not be real audio when the players are fakes.
    void writeRecording(int index, const QByteArray& bytes)
    {
        // Opening a file for writing does not create its folder.
        QDir().mkpath(recordingsDirectory(*container->platform().paths));
        QFile file(recordingPath(index));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void set(const QString& key, const QString& value)
    {
        // Replace lets a key be written twice, which a test needs when it signs in and later turns
        // into a guest.
        test::waitFor(container->database().insert<AppSettings>(AppSettingPatch{key, value}, InsertMode::Replace));
    }
    // Writes the choice directly and skips the account sheet. While this key is unset the learner
    // counts as not having chosen, and the ranking button opens the sheet first.
    void beGuest() { set(QStringLiteral("user_account_mode"), QStringLiteral("guest")); }
    // A session lives in two places: the profile in the settings table and the token in the secret
    // store. Clearing the store alone leaves a registered learner whose session has lapsed.
    void signIn()
    {
        set(QStringLiteral("user_account_mode"), QStringLiteral("registered"));
        set(QStringLiteral("user_display_name"), QStringLiteral("ann"));
        set(QStringLiteral("user_email"), QStringLiteral("ann@example.org"));
        set(QStringLiteral("ondrava_user_id"), QStringLiteral("u-42"));
        // This cast is not checked at run time, so the platform has to carry the fake store.
        std::static_pointer_cast<test::FakeSecretStore>(container->platform().secrets)
            ->values.insert(UserProfileService::sessionTokenKey, QStringLiteral("tok-ann"));
    }

    // Opens the summary of the episode and waits until it has gathered its data.
    EpisodeSummaryScreen* openSummary()
    {
        // The page is on the stack as soon as go returns; what takes time is its data. On a
        // timeout this logs a warning and still returns the screen, so the caller's own checks
        // report the failure.
        container->router().go(QStringLiteral("/episode/%1/summary").arg(episode));
        auto* screen = summary();
        if (!screen || !QTest::qWaitFor([screen] { return screen->page() != EpisodeSummaryScreen::Page::Loading; }, slowMachineMs))
            qWarning("the summary did not load");
        return screen;
    }

    // Searches the whole stack from the root up, so it also finds a summary that lies below a
    // ranking page.
    EpisodeSummaryScreen* summary()
    {
        for (const RoutePage& page : container->router().pages()) {
            if (auto* screen = qobject_cast<EpisodeSummaryScreen*>(page.widget.data()))
                return screen;
        }
        return nullptr;
    }
    // Null unless a ranking page is on top, so tests can poll it to see the page come and go.
    RankingScreen* ranking() { return qobject_cast<RankingScreen*>(container->router().currentPage()); }
    // The first player ever made, or null if there is none or it has been deleted. Tests that use
    // it open a single summary.
    test::FakeAudioPlayer* player() { return players.isEmpty() ? nullptr : players.first().data(); }

    // Looks in the top page first, because pages below it stay in the window and may use the same
    // object names. The window is searched next for things outside the page, such as a sheet. A
    // check that something is missing therefore covers the whole window.
    template <class T>
    T* find(const QString& name)
    {
        QWidget* top = container->router().currentPage();
        if (T* inTop = top ? top->findChild<T*>(name) : nullptr)
            return inTop;
        return window->findChild<T*>(name);
    }
    QString text(const QString& name)
    {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    MaterialButton* button(const QString& name) { return find<MaterialButton>(name); }
    // Empty while no notice is showing, so waiting for a text also waits for the notice itself.
    QString notice()
    {
        NoticeHost* host = NoticeHost::of(window.get());
        return host->isShowing() ? host->currentText() : QString();
    }
    // Later requests overwrite earlier ones, so the newest match wins; with no match a default
    // record comes back. The path has to be equal, so "/ranking" does not pick up
    // "/ranking/submit".
    test::RecordedRequest lastTo(const std::string& path) const
    {
        test::RecordedRequest last;
        for (const auto& r : server.requests()) {
            if (r.path == path)
                last = r;
        }
        return last;
    }
    // Every submission since the server started, oldest first. The count therefore grows from page
    // to page, and a test picks the second page's request with index 1.
    std::vector<test::RecordedRequest> submissions() const
    {
        std::vector<test::RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.path == "/ranking/submit")
                out.push_back(r);
        }
        return out;
    }
};

// A failed check returns from this helper only; Qt Test marks the test as failed, but the caller
// carries on.
void click(QAbstractButton* button)
{
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

// Throws if the body is not valid JSON.
Json bodyOf(const test::RecordedRequest& r)
{
    return Json::parse(r.body);
}

// Keeps the entries in the given order and writes no place for them, so the board has to number
// the rows by position unless a test adds a place.
std::string boardOf(const std::vector<std::tuple<std::string, std::string, double, int, bool>>& entries)
{
    Json list = Json::array();
    for (const auto& [client, name, score, attempts, guest] : entries)
        list.push_back(Json{{"client_id", client}, {"display_name", name}, {"score", score}, {"attempts", attempts}, {"is_guest", guest}});
    return Json{{"episode_key", "yt:aaaaaaaaaaa"}, {"entries", list}}.dump();
}

// The texts come in the order in which findChildren walks the widgets, and tests compare them as
// lists, so the order of the rows matters too.
QStringList rowTexts(RankingScreen* screen, const QString& name)
{
    QStringList out;
    for (QLabel* label : screen->board()->findChildren<QLabel*>(name))
        out << label->text();
    return out;
}

// Pushes a ranking page and waits until it shows the board or an error.
RankingScreen* pushRanking(Program& p, RankingRequest request)
{
    // Made without a parent; the router takes it over below and deletes it once it leaves the
    // stack.
    auto* screen = new RankingScreen(*p.container, std::move(request));
    // This coroutine stays suspended until the page closes, long after the lambda object is gone.
    // Parameters are copied into the coroutine's frame while captures are not, so the router and
    // the page are passed as arguments.
    runDetached([](Router* router, QWidget* page) -> QCoro::Task<void> { co_await router->pushPage(page); }(&p.container->router(), screen),
                QStringLiteral("push ranking"));
    // Loading ends in either the board or an error, and both are accepted, so tests of failures
    // can use this helper too.
    if (!QTest::qWaitFor([screen] { return screen->page() != RankingScreen::Page::Loading; }, slowMachineMs))
        qWarning("the ranking did not settle");
    return screen;
}

// The mode has to be stored before the profile is read. The result is a plain copy: a test may
// change its client id without touching the stored account.
UserProfile guestProfile(Program& p)
{
    p.beGuest();
    return test::waitFor(p.container->profileService().getProfile());
}

} // namespace

class TestSummaryScreens : public QObject {
    Q_OBJECT
private slots:
    void averageAndEncouragement_data();
    void averageAndEncouragement();
    void recordingsNeedSound_data();
    void recordingsNeedSound();
    void transcriptLeavesListenOnlyLines();
    void rankingKeys_data();
    void rankingKeys();
    void voiceStopsAndStartsFromTheFirstRecording();
    void oneRecordingAndItsFailure();
    void realGaplessSequenceRestarts();
    void rankingNeedsAnAverage();
    void neverChosenLearnerGoesThroughTheSheet();
    void boardLines_data();
    void boardLines();
    void registeredAndGuestLines();
    void retryAfterAFailedLoad();
    void keyringWaitsAndFailuresAreTold();
    void registeringReplacesThePageAndSubmitsAgain();
    void screenshots();
};

// The advice follows the exact average, while the number on show is rounded to one decimal. The
// limits are 85 and 70, and both belong to the upper group.
void TestSummaryScreens::averageAndEncouragement_data()
{
    QTest::addColumn<QList<double>>("scores");
    QTest::addColumn<QString>("average"); // "<none>": no number shown
    QTest::addColumn<QString>("encouragement");
    const QString none = QStringLiteral("Complete a few shadow takes to see your average pronunciation score.");
    const QString outstanding = QStringLiteral("Outstanding clarity — keep chaining episodes to stay sharp.");
    const QString solid = QStringLiteral("Solid work. Tap weak words in results and shadow them again.");
    const QString every = QStringLiteral("Every repetition counts. Slow down tricky phrases and record again.");
    QTest::newRow("no attempts") << QList<double>{} << "<none>" << none;
    // (80 + 90) / 2 is exactly 85, which is enough for the best text.
    QTest::newRow("85.0") << QList<double>{80, 90} << "85.0 / 100" << outstanding;
    // Rounds to 85.0 on screen but is still below 85, so the text is that of the middle group.
    QTest::newRow("84.96 reads 85.0") << QList<double>{84.96} << "85.0 / 100" << solid;
    QTest::newRow("70") << QList<double>{70} << "70.0 / 100" << solid;
    QTest::newRow("69.9") << QList<double>{69.9} << "69.9 / 100" << every;
}

void TestSummaryScreens::averageAndEncouragement()
{
    QFETCH(QList<double>, scores);
    QFETCH(QString, average);
    QFETCH(QString, encouragement);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Hello there."), QStringLiteral("Good morning.")});
    // All scores go to the first segment. The average is thus taken over attempts: 80 and 90 give
    // 85 and two attempts, although the second segment has none.
    for (double score : scores)
        p.score(0, score);
    auto* screen = p.openSummary();
    QVERIFY(screen);
    QCOMPARE(screen->page(), EpisodeSummaryScreen::Page::Summary);
    QCOMPARE(p.text(QStringLiteral("summaryTitle")), QStringLiteral("Talk"));
    QCOMPARE(p.text(QStringLiteral("summaryAverage")), average);
    // Without an average the caption is not built at all, which is stricter than being hidden.
    QCOMPARE(p.find<QLabel>(QStringLiteral("summaryAverageCaption")) != nullptr, !scores.isEmpty());
    QCOMPARE(p.text(QStringLiteral("summaryEncouragement")), encouragement);
    QCOMPARE(p.text(QStringLiteral("summaryCounts")), QStringLiteral("Segments: 2 · Attempts recorded: %1").arg(scores.size()));
}

// A file counts from 45 bytes on: 44 bytes are the header alone, and one more is the first byte of
// sound.
void TestSummaryScreens::recordingsNeedSound_data()
{
    QTest::addColumn<QList<int>>("sizes"); // bytes of each segment's saved recording; -1: none
    QTest::addColumn<QList<int>>("played"); // the segments whose recordings play, in order
    QTest::newRow("a bare header") << QList<int>{44} << QList<int>{};
    QTest::newRow("one byte of sound") << QList<int>{45} << QList<int>{0};
    // Segment 1 has only a header and segment 2 has no file, so 0 and 3 remain.
    QTest::newRow("mixed, in segment order") << QList<int>{4000, 44, -1, 45} << QList<int>{0, 3};
}

void TestSummaryScreens::recordingsNeedSound()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, played);
    test::ScriptedServer server;
    Program p(server);
    QStringList sentences;
    for (int i = 0; i < sizes.size(); ++i)
        sentences << QStringLiteral("Sentence number %1.").arg(i);
    p.addEpisode(sentences);
    for (int i = 0; i < sizes.size(); ++i) {
        // A size of -1 writes nothing, which is a different case from a file that is too short.
        // The bytes form no valid header, so these rows pass only while the screen goes by the
        // length.
        if (sizes[i] >= 0)
            p.writeRecording(i, QByteArray(sizes[i], '\1'));
    }
    auto* screen = p.openSummary();
    QStringList expected;
    for (int i : played)
        expected << QFileInfo(p.recordingPath(i)).absoluteFilePath();
    QCOMPARE(screen->summary().recordingPaths, expected);
    auto* voice = p.button(QStringLiteral("voiceButton"));
    QCOMPARE(voice->text(), played.isEmpty() ? QStringLiteral("No recordings yet") : QStringLiteral("Replay my voice"));
    QCOMPARE(voice->isEnabled(), !played.isEmpty());
    QCOMPARE(voice->iconName(), QStringLiteral("equalizer"));
}

// A sound tag in brackets, an empty text and a single letter are not spoken lines, so they stay
// out of the transcript. They still count as segments.
void TestSummaryScreens::transcriptLeavesListenOnlyLines()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("[Music]"), QString(), QStringLiteral("A")});
    p.openSummary();
    QCOMPARE(p.find<ParagraphLabel>(QStringLiteral("transcriptText"))->paragraph(),
             QStringLiteral("No spoken lines were found for this episode."));
    QCOMPARE(p.text(QStringLiteral("summaryCounts")), QStringLiteral("Segments: 3 · Attempts recorded: 0"));

    p.addEpisode({QStringLiteral("[Music]"), QStringLiteral("He wants to be a farmer."), QStringLiteral("A")});
    // The second episode has its own id and so its own location, which brings up a new summary and
    // not the one already open.
    p.openSummary();
    QCOMPARE(p.find<ParagraphLabel>(QStringLiteral("transcriptText"))->paragraph(), QStringLiteral("He wants to be a farmer."));
}

// The key prefers the video id, then the guid, then the row id. In the first row the video id wins
// over guid-1.
void TestSummaryScreens::rankingKeys_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("audioUrl");
    QTest::addColumn<QString>("expected"); // %1: the episode id
    QTest::newRow("video with a guid") << true << "guid-1" << watchUrl << "yt:aaaaaaaaaaa";
    QTest::newRow("short link") << true << "https://youtu.be/bbbbbbbbbbb" << "https://youtu.be/bbbbbbbbbbb" << "yt:bbbbbbbbbbb";
    QTest::newRow("no video, a guid") << true << "feed-guid" << "https://example.org/a.mp3" << "guid:feed-guid";
    // The placeholder is needed because the row id differs: 41 in the direct call, whatever the
    // database assigned on the screen.
    QTest::newRow("no video, no guid") << true << "" << "https://example.org/a.mp3" << "episode-%1";
    QTest::newRow("no episode") << false << "" << "" << "episode-%1";
}

void TestSummaryScreens::rankingKeys()
{
    QFETCH(bool, stored);
    QFETCH(QString, guid);
    QFETCH(QString, audioUrl);
    QFETCH(QString, expected);
    std::optional<Episode> episode;
    if (stored)
        {
        Episode row;
        row.id = 41;
        row.guid = guid;
        row.title = QStringLiteral("Talk");
        row.audioUrl = audioUrl;
        episode = row;
    }
    // Fills in the id only when there is a placeholder; calling arg without one would log a
    // warning for each fixed key.
    const auto keyOf = [&expected](qint64 id) { return expected.contains(QLatin1String("%1")) ? expected.arg(id) : expected; };
    // First the function alone, with a row that was never stored. Below, the same key has to come
    // out of the screen's own request.
    QCOMPARE(episodeRankingKey(episode, 41), keyOf(41));

    // The screen submits under the same key.
    if (!stored)
        return;
    test::ScriptedServer server;
    server.on("GET", "/ranking", {200, boardOf({})});
    Program p(server);
    p.addEpisode({QStringLiteral("Hello there.")}, audioUrl);
    // addEpisode stored the address as the guid, so the row's own guid is written over it before
    // the summary opens.
    EpisodePatch newGuid;
    newGuid.guid = guid;
    test::waitFor(p.container->database().update<Episodes>(newGuid, Episodes::id.eq(p.episode)));
    // Without a scored attempt the ranking button would only show a notice, and without the guest
    // mode it would open the sheet.
    p.score(0, 80);
    p.beGuest();
    p.openSummary();
    click(p.button(QStringLiteral("rankingButton")));
    QTRY_COMPARE(p.submissions().size(), size_t(1));
    QCOMPARE(bodyOf(p.submissions()[0])["episode_key"].get<std::string>(), keyOf(p.episode).toStdString());
}

void TestSummaryScreens::voiceStopsAndStartsFromTheFirstRecording()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One line."), QStringLiteral("Two lines."), QStringLiteral("Three lines.")});
    // Written in reverse and with a gap at segment 1, so the expected order can only come from the
    // segment index.
    p.writeRecording(2, QByteArray(400, '\1'));
    p.writeRecording(0, QByteArray(400, '\1'));
    auto* screen = p.openSummary();
    auto* voice = p.button(QStringLiteral("voiceButton"));
    const QStringList both{QFileInfo(p.recordingPath(0)).absoluteFilePath(), QFileInfo(p.recordingPath(2)).absoluteFilePath()};

    click(voice);
    QTRY_VERIFY(screen->isPlayingVoice());
    QCOMPARE(voice->text(), QStringLiteral("Stop my voice"));
    QCOMPARE(voice->iconName(), QStringLiteral("stop"));
    // Both recordings go to the player as one sequence in a single call, after the volume is set.
    QCOMPARE(p.player()->calls, (QStringList{QStringLiteral("volume 1"), QStringLiteral("sequence 2")}));

    click(voice);
    QVERIFY(!screen->isPlayingVoice());
    QCOMPARE(voice->text(), QStringLiteral("Replay my voice"));
    QCOMPARE(p.player()->calls.last(), QStringLiteral("stop"));

    click(voice);
    QTRY_VERIFY(screen->isPlayingVoice());
    // The second start passes the full list again, so playback begins with the first recording and
    // does not resume where it stopped.
    QCOMPARE(p.player()->sequences, (QList<QStringList>{both, both}));

    // The sequence ends by itself.
    p.player()->finish();
    // No waiting here: the screen has to react as soon as the player reports the end.
    QVERIFY(!screen->isPlayingVoice());
    QCOMPARE(voice->text(), QStringLiteral("Replay my voice"));
}

// A single recording takes another path than several: it is loaded as a source, moved to 0 and
// played, with no sequence involved.
void TestSummaryScreens::oneRecordingAndItsFailure()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One line."), QStringLiteral("Two lines.")});
    p.writeRecording(1, QByteArray(400, '\1'));
    auto* screen = p.openSummary();
    auto* voice = p.button(QStringLiteral("voiceButton"));
    const QString url = QUrl::fromLocalFile(QFileInfo(p.recordingPath(1)).absoluteFilePath()).toString();

    click(voice);
    QTRY_COMPARE(p.player()->calls,
                 (QStringList{QStringLiteral("volume 1"), QStringLiteral("source ") + url, QStringLiteral("seek 0"), QStringLiteral("play")}));
    QVERIFY(screen->isPlayingVoice());
    click(voice);
    // Clearing the log leaves only the calls of the failing attempt for the last check. The screen
    // keeps using the same player, so the flag set next affects the coming click.
    p.player()->calls.clear();
    p.player()->failSource = true;
    click(voice);
    // The notice repeats the player's error and the address of the file. Once it shows, the button
    // must be back to offering a replay.
    QTRY_COMPARE(p.notice(), QStringLiteral("Playback failed: Bad state: Cannot play %1: unsupported media").arg(url));
    QVERIFY(!screen->isPlayingVoice());
    QCOMPARE(voice->text(), QStringLiteral("Replay my voice"));
    // A source that failed to load must never be started.
    QVERIFY(!p.player()->calls.contains(QStringLiteral("play")));
}

// Through the real output of the test run's sound server: stopping and replaying starts the
// stream again from the first recording's first sample.
void TestSummaryScreens::realGaplessSequenceRestarts()
{
    // Playback needs a real device, so the test is skipped on machines without one.
    if (QMediaDevices::defaultAudioOutput().isNull())
        QSKIP("no audio output on this machine");
    test::ScriptedServer server;
    // With real players the list of fakes stays empty and player() gives null, so the player is
    // taken from the screen below.
    Program p(server, true);
    p.addEpisode({QStringLiteral("One line."), QStringLiteral("Two lines.")});
    // The WAV helper gets only a path, so the folder is made here, as writeRecording does for the
    // other tests.
    QDir().mkpath(recordingsDirectory(*p.container->platform().paths));
    test::writeRecordingWav(p.recordingPath(0), test::toneSamples(700, 440));
    test::writeRecordingWav(p.recordingPath(1), test::toneSamples(700, 660));
    auto* screen = p.openSummary();
    auto* voice = p.button(QStringLiteral("voiceButton"));
    AudioPlayer* player = screen->voicePlayer();

    click(voice);
    // Waits until 300 ms have played, so that a smaller position after the next start proves a
    // restart.
    QTRY_VERIFY_WITH_TIMEOUT(player->positionMs() >= 300, slowMachineMs);
    QVERIFY(screen->isPlayingVoice());
    click(voice);
    // Stopping by hand leaves the player idle; running to the end, checked further down, leaves it
    // completed.
    QCOMPARE(player->state(), PlayerState::idle);
    QVERIFY(!screen->isPlayingVoice());

    click(voice);
    QTRY_VERIFY(screen->isPlayingVoice());
    QVERIFY2(player->positionMs() < 300, qPrintable(QString::number(player->positionMs())));
    // Both recordings play through, 1.4 s in all, and the button comes back by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isPlayingVoice(), slowMachineMs);
    QCOMPARE(player->state(), PlayerState::completed);
    // The position counts across both recordings: one alone would end near 700 ms. The 100 ms
    // below the full length allow for inexact reporting.
    QVERIFY(player->positionMs() >= 1300);
    QCOMPARE(voice->text(), QStringLiteral("Replay my voice"));
}

// Without a scored attempt the ranking button stops at a notice: no sheet, no page and no request.
void TestSummaryScreens::rankingNeedsAnAverage()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One line.")});
    p.openSummary();
    QCOMPARE(p.button(QStringLiteral("rankingButton"))->text(), QStringLiteral("Register · see your ranking"));
    QCOMPARE(p.button(QStringLiteral("rankingButton"))->iconName(), QStringLiteral("emoji_events"));
    click(p.button(QStringLiteral("rankingButton")));
    QCOMPARE(p.notice(), QStringLiteral("Record at least one scored segment to join ranking."));
    // Gives a sheet, a page or a request time to turn up; without the wait, the checks for their
    // absence could pass too early.
    QTest::qWait(100);
    QVERIFY(!p.find<BottomSheet>(QStringLiteral("registerSheet")));
    // Home, episode and summary; a ranking page would be the fourth.
    QCOMPARE(p.container->router().pages().size(), 3);
    QCOMPARE(p.submissions().size(), size_t(0));
}

// Follows a learner with no stored account choice: the button opens the sheet, "maybe later" ends
// there, and continuing as a guest leads on to the submission and the board.
void TestSummaryScreens::neverChosenLearnerGoesThroughTheSheet()
{
    test::ScriptedServer server;
    server.on("GET", "/ranking", {200, boardOf({})});
    Program p(server);
    p.addEpisode({QStringLiteral("One line.")});
    p.score(0, 72.456);
    p.openSummary();

    // Not now: nothing further.
    click(p.button(QStringLiteral("rankingButton")));
    QTRY_VERIFY(p.find<BottomSheet>(QStringLiteral("registerSheet")));
    click(p.button(QStringLiteral("maybeLaterButton")));
    QTRY_VERIFY(!p.find<BottomSheet>(QStringLiteral("registerSheet")));
    QTest::qWait(100);
    QCOMPARE(p.container->router().pages().size(), 3);
    QCOMPARE(p.submissions().size(), size_t(0));

    click(p.button(QStringLiteral("rankingButton")));
    QTRY_VERIFY(p.button(QStringLiteral("continueAsGuestButton")));
    click(p.button(QStringLiteral("continueAsGuestButton")));
    QTRY_VERIFY(p.ranking());
    QTRY_COMPARE(p.ranking()->page(), RankingScreen::Page::Board);
    const auto submitted = p.submissions();
    QCOMPARE(submitted.size(), size_t(1));
    const Json body = bodyOf(submitted[0]);
    const UserProfile guest = test::waitFor(p.container->profileService().getProfile());
    // The profile is read after the submission and has to carry the same client id, so the guest's
    // id is kept and not made anew on each read.
    QCOMPARE(body["client_id"].get<std::string>(), guest.clientId.toStdString());
    // Comparing the dumped text checks the type along with the value: a 1 sent as 1.0 or as "1"
    // would not match.
    QCOMPARE(body["display_name"].dump(), Json("Guest").dump());
    // The score is sent unrounded, although the page shows it with one decimal.
    QCOMPARE(body["score"].dump(), Json(72.456).dump());
    QCOMPARE(body["attempts"].dump(), Json(1).dump());
    QCOMPARE(body["is_guest"].dump(), Json(true).dump());
    QCOMPARE(body["episode_title"].dump(), Json("Talk").dump());
    // A guest has no session, so the header is missing and reads as an empty string.
    QCOMPARE(submitted[0].header("Authorization"), std::string());
    const auto fetched = p.lastTo("/ranking");
    // The board is asked for with the same client id that was submitted, which is how the
    // learner's own row can be told from the others.
    QCOMPARE(fetched.params.find("client_id")->second, guest.clientId.toStdString());
    QCOMPARE(p.text(QStringLiteral("rankingEpisodeTitle")), QStringLiteral("Talk"));

    click(p.button(QStringLiteral("rankingDoneButton")));
    QTRY_VERIFY(!p.ranking());
    QCOMPARE(p.container->router().currentPage(), p.summary());
    // Playing as a guest is not registering, so the button still offers to register.
    QCOMPARE(p.button(QStringLiteral("rankingButton"))->text(), QStringLiteral("Register · see your ranking"));
}

// Each row pairs a backend answer with what the board must show. The learner's client id is "me"
// throughout.
void TestSummaryScreens::boardLines_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("place");      // "" when no place line
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("subtitles");
    QTest::addColumn<QStringList>("discs");
    QTest::addColumn<int>("ownRows");
    const std::string me = "me";
    QTest::newRow("no entries") << QString::fromStdString(boardOf({})) << "" << QStringList{} << QStringList{} << QStringList{} << 0;
    // The place comes from the board but the score from the request: the own row says 70, while
    // the line reads 72.5 from 72.456. The row also covers the wording for 0, 1 and 2 attempts.
    QTest::newRow("third place")
        << QString::fromStdString(boardOf({{"a", "Ann", 91, 2, false}, {"b", "Bo", 80.25, 0, true}, {me, "Guest", 70, 1, true}}))
        << "Your place: #3 · 72.5 / 100" << QStringList{"Ann", "Bo", "Guest (you)"}
        << QStringList{"2 attempts", "Guest · 0 attempts", "Guest · 1 attempt"} << QStringList{"1", "2", "3"} << 1;
    QTest::newRow("not on the board") << QString::fromStdString(boardOf({{"a", "Ann", 91, 1, false}})) << "" << QStringList{"Ann"}
                                      << QStringList{"1 attempt"} << QStringList{"1"} << 0;
    // The learner appears twice. Both rows are marked, while the place line goes by the first of
    // them, #1.
    QTest::newRow("every own row marked")
        << QString::fromStdString(boardOf({{me, "Guest", 90, 3, true}, {"a", "Ann", 80, 1, false}, {me, "Guest", 60, 2, true}}))
        << "Your place: #1 · 72.5 / 100" << QStringList{"Guest (you)", "Ann", "Guest (you)"}
        << QStringList{"Guest · 3 attempts", "1 attempt", "Guest · 2 attempts"} << QStringList{"1", "2", "3"} << 2;
    Json pastCap = Json::parse(boardOf({{"a", "Ann", 99, 1, false}, {me, "Guest", 10, 1, true}}));
    // The own entry is second in the list but carries the place 102. The given place wins over the
    // position, both on the disc and in the place line; Ann's entry has none and shows 1.
    pastCap["entries"][1]["place"] = 102;
    QTest::newRow("own entry past the cap") << QString::fromStdString(pastCap.dump()) << "Your place: #102 · 72.5 / 100"
                                            << QStringList{"Ann", "Guest (you)"} << QStringList{"1 attempt", "Guest · 1 attempt"}
                                            << QStringList{"1", "102"} << 1;
}

void TestSummaryScreens::boardLines()
{
    QFETCH(QString, board);
    QFETCH(QString, place);
    QFETCH(QStringList, names);
    QFETCH(QStringList, subtitles);
    QFETCH(QStringList, discs);
    QFETCH(int, ownRows);
    test::ScriptedServer server;
    server.on("GET", "/ranking", {200, board.toStdString()});
    Program p(server);
    UserProfile guest = guestProfile(p);
    // Replaces the generated id so that the rows with "me" count as the learner's own.
    guest.clientId = QStringLiteral("me");
    auto* screen = pushRanking(p, {QStringLiteral("yt:aaaaaaaaaaa"), QStringLiteral("Talk"), 72.456, 1, guest});
    QCOMPARE(screen->page(), RankingScreen::Page::Board);
    QCOMPARE(screen->board()->placeLine(), place);
    QCOMPARE(screen->board()->findChild<QLabel*>(QStringLiteral("rankingPlace")) != nullptr, !place.isEmpty());
    const bool empty = names.isEmpty();
    // The empty-board label exists only when there are no rows, just as the place label exists
    // only when there is a place.
    QCOMPARE(screen->board()->findChild<QLabel*>(QStringLiteral("rankingEmpty")) != nullptr, empty);
    if (empty)
        QCOMPARE(screen->board()->findChild<QLabel*>(QStringLiteral("rankingEmpty"))->text(),
                 QStringLiteral("No rankings yet — you are the first!"));
    QCOMPARE(rowTexts(screen, QStringLiteral("rankingName")), names);
    QCOMPARE(rowTexts(screen, QStringLiteral("rankingAttempts")), subtitles);
    QCOMPARE(rowTexts(screen, QStringLiteral("rankingPlaceDisc")), discs);
    QCOMPARE(screen->board()->findChildren<QWidget*>(QStringLiteral("rankingOwnRow")).size(), ownRows);
}

// Shows the ranking page for three accounts in turn: signed in, registered with a lapsed session,
// and guest. The submissions add up along the way, so each part reads the next index.
void TestSummaryScreens::registeredAndGuestLines()
{
    test::ScriptedServer server;
    server.on("GET", "/ranking", {200, boardOf({{"u-42", "ann", 88, 2, false}})});
    Program p(server);
    p.signIn();
    const UserProfile ann = test::waitFor(p.container->profileService().getProfile());
    auto* screen = pushRanking(p, {QStringLiteral("yt:aaaaaaaaaaa"), QStringLiteral("Talk"), 88, 2, ann});
    QCOMPARE(p.text(QStringLiteral("rankingWho")), QStringLiteral("Signed in as ann"));
    QVERIFY(!p.button(QStringLiteral("rankingRegisterButton")));
    QCOMPARE(screen->board()->placeLine(), QStringLiteral("Your place: #1 · 88.0 / 100"));
    auto submitted = p.submissions();
    QCOMPARE(submitted.size(), size_t(1));
    // The token from the secret store goes along as a bearer token, and the user id takes the
    // place of a guest's client id.
    QCOMPARE(submitted[0].header("Authorization"), std::string("Bearer tok-ann"));
    QCOMPARE(bodyOf(submitted[0])["client_id"].dump(), Json("u-42").dump());
    QCOMPARE(bodyOf(submitted[0])["is_guest"].dump(), Json(false).dump());

    // A lapsed session still counts as registered here, and sends no token it lacks.
    p.container->router().pop();
    // Only the token goes; the account mode and the name stay in the settings.
    std::static_pointer_cast<test::FakeSecretStore>(p.container->platform().secrets)->values.clear();
    const UserProfile lapsed = test::waitFor(p.container->profileService().getProfile());
    QVERIFY(!lapsed.isSignedIn());
    pushRanking(p, {QStringLiteral("yt:aaaaaaaaaaa"), QStringLiteral("Talk"), 88, 2, lapsed});
    QCOMPARE(p.text(QStringLiteral("rankingWho")), QStringLiteral("Signed in as ann"));
    QVERIFY(!p.button(QStringLiteral("rankingRegisterButton")));
    submitted = p.submissions();
    QCOMPARE(submitted.size(), size_t(2));
    QCOMPARE(submitted[1].header("Authorization"), std::string());

    p.container->router().pop();
    // The name, email and user id written by signIn are still stored, so this also shows that the
    // mode alone makes the learner a guest.
    const UserProfile guest = guestProfile(p);
    pushRanking(p, {QStringLiteral("yt:aaaaaaaaaaa"), QStringLiteral("Talk"), 88, 2, guest});
    QCOMPARE(p.text(QStringLiteral("rankingWho")), QStringLiteral("Playing as guest — register anytime to keep your name."));
    QCOMPARE(p.button(QStringLiteral("rankingRegisterButton"))->iconName(), QStringLiteral("person_add"));
    QCOMPARE(bodyOf(p.submissions()[2])["is_guest"].dump(), Json(true).dump());
}

// A keyring that asks for its password is named while the board waits for it; one that cannot
// keep the guest's secret leaves a board for this run, with a sentence saying so.
void TestSummaryScreens::keyringWaitsAndFailuresAreTold()
{
    test::ScriptedServer server;
    server.on("GET", "/ranking", {200, boardOf({{"g-1", "Guest", 70, 1, true}})});
    Program p(server);
    auto secrets = std::static_pointer_cast<test::FakeSecretStore>(p.container->platform().secrets);
    const UserProfile guest = guestProfile(p);
    secrets->delay = std::chrono::milliseconds(RankingScreen::keyringPatienceMs + 1500);
    auto* screen = new RankingScreen(*p.container, {QStringLiteral("k"), QStringLiteral("Talk"), 70, 1, guest});
    runDetached([](Router* router, QWidget* page) -> QCoro::Task<void> { co_await router->pushPage(page); }(&p.container->router(), screen),
                QStringLiteral("push ranking"));
    QTRY_COMPARE(screen->keyringNote(), RankingScreen::keyringAskingText);
    QCOMPARE(screen->page(), RankingScreen::Page::Loading);
    QTRY_COMPARE(screen->page(), RankingScreen::Page::Board);
    QCOMPARE(screen->keyringNote(), QString());
    QVERIFY(bodyOf(p.submissions().back()).contains("client_secret"));

    p.container->router().pop();
    secrets->delay = std::chrono::milliseconds(0);
    secrets->fail = true;
    auto* unkept = pushRanking(p, {QStringLiteral("k"), QStringLiteral("Talk"), 70, 1, guest});
    QCOMPARE(unkept->page(), RankingScreen::Page::Board);
    QCOMPARE(unkept->keyringNote(), RankingScreen::keyringUnavailableText);
    const Json sent = bodyOf(p.submissions().back());
    QCOMPARE(sent["client_secret"].get<std::string>().size(), size_t(64));
}

void TestSummaryScreens::retryAfterAFailedLoad()
{
    test::ScriptedServer server;
    server.on("GET", "/ranking", {500, R"({"detail":"Board is resting"})"});
    Program p(server);
    // No episode is stored here; the page works from the request alone.
    auto* screen = pushRanking(p, {QStringLiteral("k"), QStringLiteral("Talk"), 50, 1, guestProfile(p)});
    QCOMPARE(screen->page(), RankingScreen::Page::Error);
    // The text is the backend's detail with "Exception: " in front, not a general message.
    QCOMPARE(screen->errorText(), QStringLiteral("Exception: Board is resting"));
    QVERIFY(p.button(QStringLiteral("rankingDoneButton"))->isEnabled());
    // The learner is a guest, so registering is offered on the error page as well.
    QVERIFY(p.button(QStringLiteral("rankingRegisterButton"))->isEnabled());

    // A failed submission skips the board.
    server.on("POST", "/ranking/submit", {422, R"({"detail":"Score too high"})"});
    click(p.button(QStringLiteral("rankingRetryButton")));
    QTRY_COMPARE(screen->errorText(), QStringLiteral("Exception: Score too high"));
    // Still the one request from the first try. Submitting comes first, and its failure ends the
    // attempt before the board is asked for.
    QCOMPARE(server.requestCount("/ranking"), 1u);

    server.on("POST", "/ranking/submit", {200, R"({"ok":true})"});
    server.on("GET", "/ranking", {200, boardOf({})});
    click(p.button(QStringLiteral("rankingRetryButton")));
    QTRY_COMPARE(screen->page(), RankingScreen::Page::Board);
    QCOMPARE(p.submissions().size(), size_t(3)); // each try submits again
    QVERIFY(screen->board()->findChild<QLabel*>(QStringLiteral("rankingEmpty")));
}

// Registering from a guest's ranking page swaps in a new page, which submits the same result again
// under the account.
void TestSummaryScreens::registeringReplacesThePageAndSubmitsAgain()
{
    test::ScriptedServer server;
    server.on("GET", "/ranking", {200, boardOf({})});
    server.on("POST", "/auth/login", {200, annAnswer});
    Program p(server);
    p.addEpisode({QStringLiteral("One line.")});
    p.score(0, 80);
    p.beGuest();
    p.openSummary();
    click(p.button(QStringLiteral("rankingButton")));
    QTRY_VERIFY(p.ranking());
    QTRY_COMPARE(p.ranking()->page(), RankingScreen::Page::Board);
    // Kept only to compare addresses. The page is deleted once it has been replaced, so this
    // pointer must not be followed after that.
    RankingScreen* first = p.ranking();
    // The replacement has to leave the stack at this height; a page pushed on top would add one.
    const int depth = p.container->router().pages().size();

    // Guest results stay guests': a sheet closed with a guest profile changes nothing.
    click(p.button(QStringLiteral("rankingRegisterButton")));
    QTRY_VERIFY(p.button(QStringLiteral("continueAsGuestButton")));
    click(p.button(QStringLiteral("continueAsGuestButton")));
    QTRY_VERIFY(!p.find<BottomSheet>(QStringLiteral("registerSheet")));
    // Leaves time for an unwanted second submission or page change before checking that there was
    // none.
    QTest::qWait(100);
    QCOMPARE(p.ranking(), first);
    QCOMPARE(p.submissions().size(), size_t(1));

    click(p.button(QStringLiteral("rankingRegisterButton")));
    QTRY_VERIFY(p.button(QStringLiteral("sheetLoginButton")));
    click(p.button(QStringLiteral("sheetLoginButton")));
    QTRY_VERIFY(p.find<AuthScreen>(QStringLiteral("authScreen")));
    auto* login = p.find<OutlinedTextField>(QStringLiteral("loginField"));
    login->setText(QStringLiteral("ann"));
    p.find<OutlinedTextField>(QStringLiteral("loginPasswordField"))->setText(QStringLiteral("password1"));
    click(p.button(QStringLiteral("loginButton")));
    // A new address shows that the page was replaced and not just refreshed.
    QTRY_VERIFY(p.ranking() && p.ranking() != first);
    QTRY_COMPARE(p.ranking()->page(), RankingScreen::Page::Board);
    QCOMPARE(p.container->router().pages().size(), depth);
    const auto submitted = p.submissions();
    QCOMPARE(submitted.size(), size_t(2));
    const Json again = bodyOf(submitted[1]);
    // The second submission carries the account's id and name from the login answer, in place of
    // the guest's.
    QCOMPARE(again["client_id"].dump(), Json("u-42").dump());
    QCOMPARE(again["display_name"].dump(), Json("ann").dump());
    QCOMPARE(again["is_guest"].dump(), Json(false).dump());
    QCOMPARE(submitted[1].header("Authorization"), std::string("Bearer tok-ann"));
    QCOMPARE(p.text(QStringLiteral("rankingWho")), QStringLiteral("Signed in as ann"));

    // Done returns to the summary, whose button follows the new account.
    click(p.button(QStringLiteral("rankingDoneButton")));
    QTRY_COMPARE(p.container->router().currentPage(), p.summary());
    QTRY_COMPARE(p.button(QStringLiteral("rankingButton"))->text(), QStringLiteral("See your ranking"));
}

// Makes pictures for people to look at. Nothing is compared beyond each file being saved, so the
// test is skipped unless a folder is named.
void TestSummaryScreens::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    auto save = [&](QWidget& window, const QString& name) {
        // Lets loading and animations settle before the window is drawn into the picture.
        QTest::qWait(400);
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
    };
    test::ScriptedServer server;
    // The row with "me" becomes the learner's own once the guest's client id is set to it below.
    server.on("GET", "/ranking", {200, boardOf({{"a", "ann_1", 93.4, 6, false},
                                                {"b", "Guest", 81.25, 1, true},
                                                {"me", "Guest", 72.456, 4, true},
                                                {"c", "kenji", 64, 2, false}})});
    Program p(server);
    p.addEpisode({QStringLiteral("He wants to be a farmer."), QStringLiteral("[Music]"),
                  QStringLiteral("She grew up in a small town by the sea."), QStringLiteral("They met again years later."),
                  QStringLiteral("Nobody expected the ending.")},
                 watchUrl, QStringLiteral("How to talk about your dreams"));
    p.score(0, 78.5);
    p.score(2, 66.4);
    p.score(3, 72.47);
    p.writeRecording(0, QByteArray(4000, '\1'));
    p.writeRecording(2, QByteArray(4000, '\1'));
    p.openSummary();
    save(*p.window, QStringLiteral("summary-with-recordings.png"));
    click(p.button(QStringLiteral("voiceButton")));
    // A fake player goes on until finish is called, so the stop button is still there when the
    // picture is taken.
    save(*p.window, QStringLiteral("summary-playing.png"));

    // Recording paths contain the episode id, so this episode has no recordings although the first
    // one does.
    p.addEpisode({QStringLiteral("[Music]"), QStringLiteral("[Applause]")}, watchUrl, QStringLiteral("Silent opening"));
    p.openSummary();
    save(*p.window, QStringLiteral("summary-without-recordings.png"));

    UserProfile guest = guestProfile(p);
    guest.clientId = QStringLiteral("me");
    pushRanking(p, {QStringLiteral("yt:aaaaaaaaaaa"), QStringLiteral("How to talk about your dreams"), 72.456, 4, guest});
    save(*p.window, QStringLiteral("ranking-board.png"));
    // Replaces the scripted board, so the next ranking page ends on its error view.
    server.on("GET", "/ranking", {503, R"({"detail":"The ranking is resting for a moment."})"});
    p.container->router().pop();
    pushRanking(p, {QStringLiteral("yt:aaaaaaaaaaa"), QStringLiteral("How to talk about your dreams"), 72.456, 4, guest});
    save(*p.window, QStringLiteral("ranking-error.png"));
}

QTEST_MAIN(TestSummaryScreens)
#include "tst_summary_screens.moc"
