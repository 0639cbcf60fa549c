// The home screen, the episode screen and segment opening, against a scripted backend.
#include "app/app.h"
#include "app/app_container.h"
#include "core/config/app_constants.h"
#include "core/config/editor_picks.h"
#include "app/app_routes.h"
#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "features/shadow/assessment_route_args.h"
#include "ui/router/router.h"
#include "app/segment_navigation.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/db/sql_session.h"
#include "data/repositories/podcast_repository.h"
#include "features/episode/episode_detail_screen.h"
#include "features/home/editor_pick_card.h"
#include "features/home/home_screen.h"
#include "support/scripted_server.h"
#include "support/test_program.h"
#include "support/test_support.h"
#include "ui/buttons.h"
#include "ui/dialogs.h"
#include "ui/key_list.h"
#include "ui/notice_host.h"
#include "ui/text_field.h"

#include <SQLiteCpp/Database.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace kestrune;

namespace {

// The text starts with a line break because the hint is glued straight onto an error message. The
// checks below compare it whole, or as the end of a notice, so the break is part of what they pin
// down.
const QString startApiLine = QStringLiteral("\nStart the API: cd server && py -m uvicorn main:app --host 0.0.0.0 --port 8000");

// A running program on a temp documents folder and a scripted (or absent) backend.
struct Program {
    // Member order matters here. The container is built from the folder and the clock, and the
    // window from the container, so they have to be declared in this order. Destruction runs
    // backwards: the window goes first, while the container it uses is still alive.
    test::TestFolder folder;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    // Filled through the pointer that the constructor hands to the screen factory. It is declared
    // before the container so that the pointer stays valid for as long as the container can call
    // that factory.
    std::optional<AssessmentRouteArgs> lastResultArgs;
    AppContainer container;
    KestruneApp window;

    // The lambda captures `this`, so a Program must stay where it was built; the tests keep it as
    // a local variable. A backend that nothing listens on is made by passing an address with a
    // closed port.
    explicit Program(QUrl backend)
        : container({folder.platform(clock), backend,
                     [this](AppContainer& c) { return test::screensNotingResults(c, &lastResultArgs); }}),
          window(container)
    {
        // applyTheme wants a QApplication, while instance() gives the core base class. The cast
        // result is dereferenced at once, so this relies on the test main having created a widgets
        // application before any Program exists.
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window.resize(720, 900);
        // The window has to be shown before the tests look at it: in Qt a child of a hidden window
        // reports isVisible() as false, whatever its own state.
        window.show();
        // Covers come from a local port that refuses, never from the internet.
        if (auto* home = window.findChild<HomeScreen*>()) {
            home->thumbnails()->setAddressRewrite([](const QUrl& url) {
                return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(test::closedPort()).arg(url.path()));
            });
        }
    }

    Router& router() { return container.router(); }
    PodcastRepository& repo() { return container.repository(); }
    // The last entry of the page stack is the page on top. last() needs at least one page to be
    // there.
    QString location() { return router().pages().last().location; }
    template <class T>
    T* find(const QString& name)
    {
        // Searches the whole widget tree by type and object name and gives null when nothing
        // matches. That makes it usable inside the polling macros, both to wait for a widget to
        // appear and to wait for it to go.
        return window.findChild<T*>(name);
    }
    NoticeHost* notices() { return NoticeHost::of(&window); }

    // Writes the row straight into the database, past the add dialog and the backend, and returns
    // its id for use in routes such as /episode/7. The guid is the link itself, so two episodes in
    // one test are given different links.
    qint64 addEpisode(const QString& url, const QString& title = QStringLiteral("Talk"))
    {
        EpisodePatch p;
        p.guid = url;
        p.audioUrl = url;
        p.title = title;
        p.fromYoutube = true;
        return test::waitFor(container.database().insert<Episodes>(p));
    }

    // The index is the segment's position as used in routes: index 1 of episode 7 is
    // /episode/7/segment/1. The returned value is the database id, a different number, and it is
    // the one score() needs.
    qint64 addSegment(qint64 episodeId, qint64 index, QString text, qint64 startMs = 0, qint64 endMs = 1000)
    {
        SegmentPatch p;
        p.episodeId = episodeId;
        p.segmentIndex = index;
        p.startMs = startMs;
        p.endMs = endMs;
        p.referenceText = text;
        p.wordTimingsJson = std::optional<QString>();
        return test::waitFor(container.database().insert<Segments>(p));
    }

    // Stores an attempt through the repository, as opposed to a plain row insert, with nothing but
    // the pronunciation score filled in. It takes the segment's database id, not its index in the
    // episode.
    void score(qint64 segmentId, double pronunciation)
    {
        AssessResult result;
        result.pronunciationScore = pronunciation;
        test::waitFor(repo().saveAttempt(result, segmentId));
    }

    // Counts row widgets, not database rows. The list follows the database with a delay, so after
    // an insert or a delete the tests poll this number before they rely on it.
    int episodeRows() { return window.findChildren<QWidget*>(QStringLiteral("episodeRow")).size(); }
};

// Opens the add dialog and types the text; null when the dialog did not open.
OutlinedTextField* typeLink(Program& p, const QString& text)
{
    // The add button belongs to the home screen, so this helper works only while that screen is in
    // the window.
    QTest::mouseClick(p.find<QAbstractButton>(QStringLiteral("addVideoButton")), Qt::LeftButton);
    if (!QTest::qWaitFor([&p] { return p.find<Dialog>(QStringLiteral("addVideoDialog")) != nullptr; }, slowMachineMs))
        return nullptr;
    auto* field = p.find<OutlinedTextField>(QStringLiteral("youtubeUrlField"));
    // Real key events go to the inner line edit, so the check that runs while the user types runs
    // here too. The returned field belongs to the window's widget tree and must not be used once
    // its dialog is gone.
    QTest::keyClicks(field->lineEdit(), text);
    return field;
}

// Opens the add dialog, types the text and presses Enter, which adds a link the program can read.
void addVideo(Program& p, const QString& text)
{
    OutlinedTextField* field = typeLink(p, text);
    // A failed QVERIFY leaves this helper and not the test that called it. The failure is
    // recorded, and the caller carries on to its next check.
    QVERIFY(field);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
}

// A missing label and a hidden one both give an empty string. A test can therefore poll for a text
// before the episode page exists, and can compare with an empty string to say that no banner is on
// view.
QString bannerText(Program& p)
{
    auto* text = p.find<QLabel>(QStringLiteral("bannerText"));
    return text && text->isVisible() ? text->text() : QString();
}

} // namespace

class TestFirstScreens : public QObject {
    Q_OBJECT
private slots:
    void badgeColoursAndSubtitles_data();
    void badgeColoursAndSubtitles();
    void statusTextAfterSeconds();
    void startApiHint();

    void addWithBackendDown();
    void homeKeys();
    void escapeGoesBack_data();
    void escapeGoesBack();
    void unreadableDataFile_data();
    void unreadableDataFile();
    void addSucceedsAndOpensTheEpisode();
    void blankUrlDoesNothing();
    void linkCheckedAsTyped_data();
    void linkCheckedAsTyped();
    void storedPickOpensWithoutBackend();
    void deleteAllAndCancelledDelete();
    void helpRefusedShowsNotice();
    void picksShowPlaceholderWithoutImages();

    void readinessBanners();
    void prepareStatusTicks();
    void segmentRowsFollowScores();

    void openSegment();
    void screenshots();
};

void TestFirstScreens::badgeColoursAndSubtitles_data()
{
    QTest::addColumn<std::optional<double>>("best");
    QTest::addColumn<QRgb>("badge");
    QTest::addColumn<QString>("subtitle");
    // The colour comes from the exact score and the number from the rounded one. 84.6 is below the
    // green limit of 85 and stays amber, yet the subtitle shows 85, the same number as the green
    // row below.
    QTest::newRow("84.6 amber, rounds to 85") << std::optional<double>(84.6) << QRgb(0xFFFFA000) << "12.3s – 15.8s · 85";
    QTest::newRow("85 green") << std::optional<double>(85.0) << QRgb(0xFF43A047) << "12.3s – 15.8s · 85";
    QTest::newRow("55 amber") << std::optional<double>(55.0) << QRgb(0xFFFFA000) << "12.3s – 15.8s · 55";
    // The same split at the lower limit: 54.9 is under 55 and so red, although it is shown as 55.
    // Rounding before choosing the colour would turn this row amber.
    QTest::newRow("54.9 red") << std::optional<double>(54.9) << QRgb(0xFFE53935) << "12.3s – 15.8s · 55";
    QTest::newRow("87.4") << std::optional<double>(87.4) << QRgb(0xFF43A047) << "12.3s – 15.8s · 87";
    // Without a score the badge takes a neutral theme colour and the subtitle ends after the
    // times, with no separator left hanging.
    QTest::newRow("no score") << std::optional<double>() << AppTheme::light().colors.primaryContainer.rgba()
                              << "12.3s – 15.8s";
}

void TestFirstScreens::badgeColoursAndSubtitles()
{
    QFETCH(std::optional<double>, best);
    QFETCH(QRgb, badge);
    QFETCH(QString, subtitle);
    QCOMPARE(scoreBadgeColors(best, AppTheme::light().colors).background.rgba(), badge);
    // Amber carries dark numbers; white on it reads at about 2:1.
    if (best) {
        // Of the three score colours only amber gets the dark text; green and red keep white. A
        // segment without a score is left out of this comparison.
        const bool amber = badge == QRgb(0xFFFFA000);
        QCOMPARE(scoreBadgeColors(best, AppTheme::light().colors).foreground, amber ? AppTheme::light().colors.onSurface : QColor(Qt::white));
    }
    // Times are milliseconds shown as seconds with one decimal, rounded: 15780 ms is 15.78 s and
    // reads 15.8s.
    QCOMPARE(segmentSubtitle(12300, 15780, best), subtitle);
    // A start of zero still shows its decimal, so a first segment reads 0.0s.
    QCOMPARE(segmentSubtitle(0, 15780, std::nullopt), QStringLiteral("0.0s – 15.8s"));
}

void TestFirstScreens::statusTextAfterSeconds()
{
    QCOMPARE(prepareStatusText(1), QStringLiteral("Fetching YouTube captions… 0m 1s"));
    // Whole minutes are split off and the rest is seconds: 65 = 1 × 60 + 5. Neither part is
    // padded, which is why 600 seconds reads 10m 0s and not 10m 00s.
    QCOMPARE(prepareStatusText(65), QStringLiteral("Fetching YouTube captions… 1m 5s"));
    QCOMPARE(prepareStatusText(600), QStringLiteral("Fetching YouTube captions… 10m 0s"));
}

void TestFirstScreens::startApiHint()
{
    // The hint is chosen from the wording of the error. A refused connection and a failed host
    // lookup both mean that no server answered, so the start command helps.
    QCOMPARE(HomeScreen::startApiHint(QStringLiteral("Connection refused")), startApiLine);
    QCOMPARE(HomeScreen::startApiHint(QStringLiteral("Failed host lookup: x")), startApiLine);
    // Here the backend did answer and the video is the problem. The result is an empty string,
    // which a caller can append without changing the message.
    QCOMPARE(HomeScreen::startApiHint(QStringLiteral("Exception: This video has no captions.")), QString());
}

void TestFirstScreens::addWithBackendDown()
{
    Program p(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
    addVideo(p, QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    QTRY_VERIFY(p.find<WaitingDialog>(QStringLiteral("waitingDialog")));
    QTRY_VERIFY_WITH_TIMEOUT(p.notices()->isShowing(), slowMachineMs);
    const QString text = p.notices()->currentText();
    QVERIFY2(text.startsWith(QStringLiteral("YouTube failed: ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Connection")) || text.contains(QStringLiteral("refused")), qPrintable(text));
    QVERIFY2(text.endsWith(startApiLine), qPrintable(text));
    QCOMPARE(p.notices()->currentDurationMs(), 20000);
    QTRY_VERIFY(!p.find<WaitingDialog>(QStringLiteral("waitingDialog")));
    QCOMPARE(p.location(), QStringLiteral("/"));
    QCOMPARE(p.episodeRows(), 0);
    // The link comes back in the dialog, with what went wrong under it.
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("addVideoDialog")));
    QCOMPARE(p.find<OutlinedTextField>(QStringLiteral("youtubeUrlField"))->text(),
             QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    QVERIFY(!p.find<QLabel>(QStringLiteral("youtubeUrlProblem"))->text().isEmpty());
}

// The home screen lists its keys with ?, and A and P do what the list says.
void TestFirstScreens::homeKeys()
{
    Program p(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
    p.window.activateWindow();
    QTRY_VERIFY(p.window.isActiveWindow());
    auto press = [&p](int key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &p.window, Qt::Key(key));
    };
    QTest::qWait(200);
    press(Qt::Key_Question);
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("keyListDialog")));
    QString all;
    for (QLabel* label : p.find<Dialog>(QStringLiteral("keyListDialog"))->findChildren<QLabel*>())
        all += label->text() + QLatin1Char('\n');
    for (const KeyHelp& key : HomeScreen::keys())
        QVERIFY2(all.contains(key.action), qPrintable(all));
    QTest::keyClick(p.find<Dialog>(QStringLiteral("keyListDialog")), Qt::Key_Escape);
    QTRY_VERIFY(!p.find<Dialog>(QStringLiteral("keyListDialog")));
    press(Qt::Key_A);
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("addVideoDialog")));
    QTest::keyClick(p.find<OutlinedTextField>(QStringLiteral("youtubeUrlField"))->lineEdit(), Qt::Key_Escape);
    QTRY_VERIFY(!p.find<Dialog>(QStringLiteral("addVideoDialog")));
    press(Qt::Key_P);
    QTRY_COMPARE(p.location(), QStringLiteral("/progress"));
}

void TestFirstScreens::escapeGoesBack_data()
{
    QTest::addColumn<QString>("from"); // %1: the episode
    QTest::addColumn<QString>("to");
    QTest::newRow("progress") << "/progress" << "/";
    QTest::newRow("review") << "/review" << "/";
    QTest::newRow("summary") << "/episode/%1/summary" << "/episode/%1";
}

// Escape leaves these screens as it leaves the practice and result screens.
void TestFirstScreens::escapeGoesBack()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    Program p(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
    const qint64 e = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    p.addSegment(e, 0, QStringLiteral("One."));
    from.replace(QStringLiteral("%1"), QString::number(e));
    to.replace(QStringLiteral("%1"), QString::number(e));
    p.window.activateWindow();
    QTRY_VERIFY(p.window.isActiveWindow());
    QVERIFY(p.router().go(from));
    QTRY_COMPARE(p.location(), from);
    QTest::qWait(200);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &p.window, Qt::Key_Escape);
    QTRY_COMPARE(p.location(), to);
}

void TestFirstScreens::unreadableDataFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("startsAfresh"); // offered, and taken
    QTest::newRow("not a database") << QStringLiteral("damaged") << true;
    QTest::newRow("from a newer version") << QStringLiteral("newer") << false;
}

// A data file the program cannot use is told about with its place; nothing is changed unless
// the learner starts afresh, which moves it aside and leaves a working program.
void TestFirstScreens::unreadableDataFile()
{
    QFETCH(QString, file);
    QFETCH(bool, startsAfresh);
    test::TestFolder folder;
    const Platform platform = folder.platform();
    const QString path = QDir(platform.paths->documentsDir()).filePath(AppDatabase::fileName);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (file == QStringLiteral("damaged")) {
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, 'x'));
    } else {
        SQLite::Database later(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        later.exec("CREATE TABLE future (x INTEGER); PRAGMA user_version = 99;");
    }
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    AppContainerOverrides overrides;
    overrides.platform = platform;
    overrides.backendBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    AppContainer container(std::move(overrides));
    KestruneApp window(container);
    window.resize(800, 600);
    window.show();
    QTRY_VERIFY(window.findChild<Dialog*>(QStringLiteral("dataFileDialog")));
    auto* dialog = window.findChild<Dialog*>(QStringLiteral("dataFileDialog"));
    QString all;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        all += label->text() + QLatin1Char('\n');
    QVERIFY2(all.contains(QDir::toNativeSeparators(path)), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("left untouched")), qPrintable(all));
    QCOMPARE(dialog->actionButton(KestruneApp::startAfreshLabel) != nullptr, startsAfresh);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), before);
    original.close();
    if (!startsAfresh)
        return;

    QTest::mouseClick(dialog->actionButton(KestruneApp::startAfreshLabel), Qt::LeftButton);
    QTRY_VERIFY(NoticeHost::of(&window)->currentText().startsWith(QStringLiteral("A new data file was started.")));
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({AppDatabase::fileName + QStringLiteral(".unreadable-*")});
    QCOMPARE(aside.size(), 1);
    QFile moved(QDir(QFileInfo(path).absolutePath()).filePath(aside[0]));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), before);
    // The new file works, and the home screen follows it.
    EpisodePatch e;
    e.guid = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    e.audioUrl = e.guid;
    e.title = QStringLiteral("Talk");
    e.fromYoutube = true;
    test::waitFor(container.database().insert<Episodes>(e));
    QTRY_COMPARE(window.findChildren<QWidget*>(QStringLiteral("episodeRow")).size(), 1);
}

void TestFirstScreens::addSucceedsAndOpensTheEpisode()
{
    test::ScriptedServer server;
    // The reply is scripted before the Program starts. Its title is the one expected on the
    // episode page further down, which shows that the page's title comes from the backend and not
    // from the link.
    server.on("POST", "/youtube/metadata", {200, R"({"title":"Max having none of it","captions_available":true})"});
    Program p(server.baseUrl());
    // Spaces around a pasted link must not stop it from being added.
    addVideo(p, QStringLiteral("  https://www.youtube.com/watch?v=Kr5oYYXdtes  "));
    // Only the start of the route is compared, because the number after it is the id the database
    // gives the new episode.
    QTRY_VERIFY_WITH_TIMEOUT(p.location().startsWith(QStringLiteral("/episode/")), slowMachineMs);
    QCOMPARE(p.notices()->currentText(), QStringLiteral("YouTube video added"));
    QCOMPARE(p.notices()->currentDurationMs(), 4000);
    QTRY_VERIFY(p.find<QLabel>(QStringLiteral("episodeTitle")));
    QCOMPARE(p.find<QLabel>(QStringLiteral("episodeTitle"))->text(), QStringLiteral("Max having none of it"));
}

void TestFirstScreens::blankUrlDoesNothing()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    addVideo(p, QStringLiteral("   "));
    // There is no event to poll for when nothing should happen. The fixed wait gives a wrongly
    // started request time to show itself before the checks.
    QTest::qWait(300);
    QVERIFY(!p.find<WaitingDialog>(QStringLiteral("waitingDialog")));
    QVERIFY(!p.notices()->isShowing());
    // Zero requests also means that opening the home screen asks the scripted backend for nothing
    // by itself.
    QCOMPARE(server.requests().size(), 0u);
}

void TestFirstScreens::linkCheckedAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("addable");
    QTest::addColumn<QString>("problem");
    // The expected message is taken from the screen's own constant, so rewording it does not break
    // these rows. What they fix is when the message appears.
    const QString notALink = HomeScreen::addVideoLinkProblem;
    QTest::newRow("watch link") << QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ") << true << QString();
    QTest::newRow("short link") << QStringLiteral("youtu.be/dQw4w9WgXcQ") << true << QString();
    // The query after the id, as added by share buttons, does not get in the way of reading a
    // shorts link.
    QTest::newRow("shorts link") << QStringLiteral("https://youtube.com/shorts/dQw4w9WgXcQ?si=x") << true << QString();
    // Blank text cannot be added, yet it is not called a mistake: the problem line stays empty for
    // somebody who has not typed anything yet.
    QTest::newRow("blank") << QStringLiteral("  ") << false << QString();
    QTest::newRow("words") << QStringLiteral("my favourite video") << false << notALink;
    // The host and the path are right, but the id has 6 characters where the accepted rows have
    // 11. The id itself is checked, not just the shape of the address.
    QTest::newRow("id too short") << QStringLiteral("https://www.youtube.com/watch?v=dQw4w9") << false << notALink;
    QTest::newRow("channel page") << QStringLiteral("https://www.youtube.com/@somebody") << false << notALink;
}

void TestFirstScreens::linkCheckedAsTyped()
{
    QFETCH(QString, text);
    QFETCH(bool, addable);
    QFETCH(QString, problem);
    test::ScriptedServer server;
    // The reply is scripted for the refused rows as well. If one of them did send its text, the
    // add would succeed and the checks below would notice, instead of the request failing quietly.
    server.on("POST", "/youtube/metadata", {200, R"({"title":"A video","captions_available":true})"});
    Program p(server.baseUrl());
    OutlinedTextField* field = typeLink(p, text);
    QVERIFY(field);
    auto* dialog = p.find<Dialog>(QStringLiteral("addVideoDialog"));
    // The button and the problem line are read right after typing, without polling, so both have
    // to be updated with the keystrokes and not after a delay.
    QCOMPARE(dialog->actionButton(QStringLiteral("Add"))->isEnabled(), addable);
    QCOMPARE(p.find<QLabel>(QStringLiteral("youtubeUrlProblem"))->text(), problem);
    // Enter is pressed in the refused rows too. It is a second way to submit and must obey the
    // same check as the disabled button.
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // An added link closes the dialog and opens the episode, so the dialog and field pointers must
    // not be touched after this. The rows that were refused go on.
    if (addable) {
        QTRY_VERIFY_WITH_TIMEOUT(p.location().startsWith(QStringLiteral("/episode/")), slowMachineMs);
        return;
    }
    // Nothing is sent and nothing typed is lost: the dialog stays with the text.
    QTest::qWait(300);
    QVERIFY(p.find<Dialog>(QStringLiteral("addVideoDialog")));
    QCOMPARE(field->text(), text);
    QCOMPARE(server.requests().size(), 0u);
    // Mended, the link can be added.
    field->setText(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    // The text was set by code this time and not by key events; the check has to follow both kinds
    // of change.
    QVERIFY(dialog->actionButton(QStringLiteral("Add"))->isEnabled());
    QCOMPARE(p.find<QLabel>(QStringLiteral("youtubeUrlProblem"))->text(), QString());
}

void TestFirstScreens::storedPickOpensWithoutBackend()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    // The third pick, so the test needs at least three in the list. Taking one from the middle
    // also shows that the click opens the pick it belongs to and not simply the first.
    const EditorPick pick = editorPicks().at(2);
    // The episode is stored under the pick's own watch link. That link is what lets the program
    // see that the pick is already there.
    const qint64 id = p.addEpisode(pick.watchUrl().toString(), pick.title);
    QTRY_COMPARE(p.episodeRows(), 1);
    EditorPickCard* card = nullptr;
    // The card is found by its video id, so the test does not depend on the order in which the
    // cards were created.
    for (auto* c : p.window.findChildren<EditorPickCard*>()) {
        if (c->pick().videoId == pick.videoId)
            card = c;
    }
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton);
    // The route must carry the id of the row stored above. A pick that was added again would open
    // under a new number.
    QTRY_COMPARE(p.location(), QStringLiteral("/episode/%1").arg(id));
    // Opening a stored pick needs no metadata, so it works with the backend switched off.
    QCOMPARE(server.requests().size(), 0u);
    QCOMPARE(test::waitFor(p.container.database().customSelect(QStringLiteral("SELECT COUNT(*) FROM episodes"))).size(), 1);
}

void TestFirstScreens::deleteAllAndCancelledDelete()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    auto* deleteAll = p.find<QAbstractButton>(QStringLiteral("deleteAllButton"));
    // The empty text is polled because the list is read from the database after the window is up.
    QTRY_VERIFY(p.find<QLabel>(QStringLiteral("noVideosText"))->isVisible());
    // The delete-all button exists from the start and is merely hidden while there is nothing to
    // delete. That is why the same pointer can be used through the whole test.
    QVERIFY(!deleteAll->isVisible());
    p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"), QStringLiteral("First talk"));
    QTRY_COMPARE(p.episodeRows(), 1);
    QVERIFY(deleteAll->isVisible());
    QVERIFY(!p.find<QLabel>(QStringLiteral("noVideosText"))->isVisible());

    // Cancel, then a tap outside: nothing is deleted and nothing is said.
    QTest::mouseClick(p.find<QAbstractButton>(QStringLiteral("deleteEpisodeButton")), Qt::LeftButton);
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("confirmDeleteDialog")));
    // The question for a single episode names it, so the user can see which one is about to go.
    QCOMPARE(p.find<QLabel>(QStringLiteral("dialogText"))->text(), QStringLiteral("First talk"));
    QTest::mouseClick(p.find<Dialog>(QStringLiteral("confirmDeleteDialog"))->actionButton(QStringLiteral("Cancel")),
                      Qt::LeftButton);
    QTRY_VERIFY(!p.find<Dialog>(QStringLiteral("confirmDeleteDialog")));
    // Delete-all uses a dialog with the same object name. The earlier one has to be gone first, or
    // the search below would find the old dialog.
    QTest::mouseClick(deleteAll, Qt::LeftButton);
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("confirmDeleteDialog")));
    // The dialog widget reaches beyond the visible panel, so a point three pixels from its corner
    // counts as outside the panel. That must close it like Cancel.
    QTest::mouseClick(p.find<Dialog>(QStringLiteral("confirmDeleteDialog")), Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY(!p.find<Dialog>(QStringLiteral("confirmDeleteDialog")));
    // Time for a deletion that should not have started to reach the list. Without the pause the
    // next check could pass before the row had a chance to vanish.
    QTest::qWait(200);
    QCOMPARE(p.episodeRows(), 1);
    QVERIFY(!p.notices()->isShowing());

    // Confirmed: gone, "Deleted", and the header loses its button.
    QTest::mouseClick(deleteAll, Qt::LeftButton);
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("confirmDeleteDialog")));
    QTest::mouseClick(p.find<Dialog>(QStringLiteral("confirmDeleteDialog"))->actionButton(QStringLiteral("Delete")),
                      Qt::LeftButton);
    // The row goes when the list hears of the change in the database, so the count is polled; the
    // notice is polled as well, because the two need not come in one step.
    QTRY_COMPARE(p.episodeRows(), 0);
    QTRY_COMPARE(p.notices()->currentText(), QStringLiteral("Deleted"));
    QVERIFY(!deleteAll->isVisible());
}

void TestFirstScreens::helpRefusedShowsNotice()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    // The platform holds its opener through a general pointer. The static cast is not checked at
    // run time and is right because this Program's platform comes from the test folder, which
    // supplies the fake opener.
    auto urls = std::static_pointer_cast<test::FakeUrlOpener>(p.container.platform().urlOpener);
    urls->refuse = true;
    QTest::mouseClick(p.find<QAbstractButton>(QStringLiteral("helpButton")), Qt::LeftButton);
    // The fake notes the address even when it refuses. The checks follow the click without
    // polling, so the address must be handed over and the notice shown within the click itself.
    QCOMPARE(urls->opened, QList<QUrl>{QUrl(QString::fromLatin1(appconstants::helpPageUrl))});
    QCOMPARE(p.notices()->currentText(), QStringLiteral("Could not open Help in your browser."));
    QCOMPARE(p.notices()->currentDurationMs(), 4000);
}

void TestFirstScreens::picksShowPlaceholderWithoutImages()
{
    test::ScriptedServer server; // answers every image with 404
    server.on("GET", "/vi/Kr5oYYXdtes/hqdefault.jpg", {404, "missing", "text/plain"});
    Program p(server.baseUrl());
    auto* home = p.window.findChild<HomeScreen*>();
    // Takes the place of the rewrite set by Program, which leads to a closed port. Now the covers
    // reach the scripted server, so an answered 404 is tried instead of a refused connection. The
    // server is captured by reference and outlives the window.
    home->thumbnails()->setAddressRewrite([&](const QUrl& url) {
        QUrl local = server.baseUrl();
        local.setPath(url.path());
        return local;
    });
    QCOMPARE(p.window.findChildren<EditorPickCard*>().size(), 4);
    // At least one request for each of the four cards. Until they have arrived, a card without a
    // picture would prove nothing.
    QTRY_VERIFY(server.requests().size() >= 4u);
    // A request counted by the server is not yet a reply handled by the card; this leaves time for
    // the second half.
    QTest::qWait(200);
    for (auto* card : p.window.findChildren<EditorPickCard*>())
        QVERIFY(!card->hasThumbnail());
    // The card is drawn into an image and one pixel near its top left corner, inside the cover, is
    // compared with the placeholder colour. This catches a card that has no picture and paints
    // nothing in its place.
    const QImage shot = p.window.findChildren<EditorPickCard*>().first()->grab().toImage();
    QCOMPARE(QColor(shot.pixel(10, 10)).rgb(), EditorPickCard::placeholderColor.rgb());
    QCOMPARE(editorPicks().first().thumbnailUrl().toString(),
             QStringLiteral("https://i.ytimg.com/vi/Kr5oYYXdtes/hqdefault.jpg"));
    QCOMPARE(editorPicks().first().watchUrl().toString(), QStringLiteral("https://www.youtube.com/watch?v=Kr5oYYXdtes"));
}

void TestFirstScreens::readinessBanners()
{
    const QString azureText = QStringLiteral("Azure Speech is required for scoring recordings. Set AZURE_SPEECH_KEY in "
                                             "server/.env before you tap Finish & score.");
    {
        test::ScriptedServer server;
        // The backend is up but cannot score. The banner warns, and preparing stays possible
        // because fetching captions does not use the scoring service.
        server.on("GET", "/readiness", {200, R"({"azure_speech_configured":false})"});
        Program p(server.baseUrl());
        const qint64 id = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
        // The router is told to go there directly, so these cases do not depend on the list or on
        // a click in the home screen.
        p.router().go(QStringLiteral("/episode/%1").arg(id));
        QTRY_COMPARE(bannerText(p), azureText);
        QVERIFY(p.find<QAbstractButton>(QStringLiteral("prepareButton"))->isEnabled());
    }
    {
        test::ScriptedServer server;
        server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true,"azure_speech_reachable":true})"});
        Program p(server.baseUrl());
        const qint64 id = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
        p.router().go(QStringLiteral("/episode/%1").arg(id));
        // The button is looked up inside the polled condition with a null check first, since the
        // page may not be there on the first try. An enabled button marks the end of the readiness
        // check, after which the empty banner and the missing progress bar mean something.
        QTRY_VERIFY(p.find<QAbstractButton>(QStringLiteral("prepareButton"))
                    && p.find<QAbstractButton>(QStringLiteral("prepareButton"))->isEnabled());
        QCOMPARE(bannerText(p), QString());
        QVERIFY(!p.find<QWidget>(QStringLiteral("readinessProgress")));
    }
    {
        test::ScriptedServer server;
        // The readiness check fails but the health check answers. The program falls back from the
        // first to the second and so can tell a backend with a fault from one that is not running;
        // preparing stays enabled.
        server.on("GET", "/readiness", {500, R"({"detail":"boom"})"});
        server.on("GET", "/health", {200, R"({"status":"ok"})"});
        Program p(server.baseUrl());
        const qint64 id = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
        p.router().go(QStringLiteral("/episode/%1").arg(id));
        QTRY_COMPARE(bannerText(p), QStringLiteral("Backend is running. Azure is only needed when you score a recording."));
        QVERIFY(p.find<QAbstractButton>(QStringLiteral("prepareButton"))->isEnabled());
    }
    {
        Program p(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
        const qint64 id = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
        p.router().go(QStringLiteral("/episode/%1").arg(id));
        // With nothing listening, both checks fail. The banner then carries the network error in
        // brackets, and that part is searched for separately because its exact form is not the
        // program's own.
        QTRY_VERIFY2_WITH_TIMEOUT(bannerText(p).startsWith(QStringLiteral("Could not reach backend (")),
                                  qPrintable(bannerText(p)), slowMachineMs);
        QVERIFY2(bannerText(p).contains(QStringLiteral("Connection refused")), qPrintable(bannerText(p)));
        QVERIFY(bannerText(p).endsWith(QStringLiteral(").")));
        // The captions come through the backend, so with none to reach the button is off. This is
        // the one case of the four that blocks preparing.
        QVERIFY(!p.find<QAbstractButton>(QStringLiteral("prepareButton"))->isEnabled());
    }
    {
        test::ScriptedServer server;
        Program p(server.baseUrl());
        // The database is new and empty, so no episode has this id. The page must say so and not
        // stay blank.
        p.router().go(QStringLiteral("/episode/999"));
        QTRY_VERIFY(p.find<QLabel>(QStringLiteral("episodeNotFound"))->isVisible());
    }
}

void TestFirstScreens::prepareStatusTicks()
{
    test::ScriptedServer server;
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true})"});
    test::ScriptedReply captions{200, R"({"segments":[{"start":0.5,"end":2.0,"text":"Hello there friend"}]})"};
    // The reply is held back for 3.5 seconds of real time so that the running status can be seen.
    // Both clock steps below have to show up within that time.
    captions.delay = std::chrono::milliseconds(3500);
    server.on("POST", "/transcribe/youtube-captions", captions);
    Program p(server.baseUrl());
    const qint64 id = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
    p.router().go(QStringLiteral("/episode/%1").arg(id));
    // The button is looked up once, straight after the route change, and that same pointer is
    // polled and used to the end. The page must therefore be built by the time go() returns.
    auto* prepare = p.find<MaterialButton>(QStringLiteral("prepareButton"));
    QTRY_VERIFY(prepare && prepare->isEnabled());
    QVERIFY(p.find<QLabel>(QStringLiteral("noSegmentsText"))->isVisible());
    // The start is read before the click. The fake clock stands still until it is set, so the
    // program sees the very same moment as its starting time.
    const QDateTime start = p.clock->nowUtc();
    QTest::mouseClick(prepare, Qt::LeftButton);
    auto* status = p.find<QLabel>(QStringLiteral("prepareStatus"));
    // At zero seconds the status has no time in it. The minutes and seconds appear with the first
    // tick.
    QCOMPARE(status->text(), QStringLiteral("Fetching YouTube captions…"));
    QCOMPARE(prepare->text(), QStringLiteral("Preparing…"));
    QVERIFY(!prepare->isEnabled());
    p.clock->set(start.addSecs(1));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Fetching YouTube captions… 0m 1s"), slowMachineMs);
    // The step from 1 to 65 seconds shows that the elapsed time is worked out from the clock. A
    // counter that added one at each tick would read 0m 2s here. The label is polled because a
    // tick in real time has to come round before it is redrawn.
    p.clock->set(start.addSecs(65));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Fetching YouTube captions… 1m 5s"), slowMachineMs);

    // One segment is announced in the singular. The notice also marks the end of the work, after
    // which the button must have its old text back and be usable again.
    QTRY_COMPARE_WITH_TIMEOUT(p.notices()->currentText(),
                              QStringLiteral("1 segment from YouTube captions — start shadowing below."), slowMachineMs);
    QVERIFY(!status->isVisible());
    QCOMPARE(prepare->text(), QStringLiteral("Prepare shadow segments"));
    QVERIFY(prepare->isEnabled());
    QTRY_COMPARE(p.window.findChildren<QWidget*>(QStringLiteral("segmentRow")).size(), 1);
}

void TestFirstScreens::segmentRowsFollowScores()
{
    test::ScriptedServer server;
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true})"});
    // Preparing fails in this test on purpose, so that the end can show what happens to segments
    // that are already stored.
    server.on("POST", "/transcribe/youtube-captions", {500, R"({"detail":"captions gone"})"});
    Program p(server.baseUrl());
    const qint64 id = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
    const qint64 seg = p.addSegment(id, 0, QStringLiteral("Hello there"), 12300, 15780);
    p.addSegment(id, 1, QStringLiteral("[Music]"), 15780, 18000);
    p.router().go(QStringLiteral("/episode/%1").arg(id));
    QTRY_COMPARE(p.window.findChildren<QWidget*>(QStringLiteral("segmentRow")).size(), 2);
    // A listen-only segment names itself instead of showing an empty line.
    QCOMPARE(p.window.findChildren<QWidget*>(QStringLiteral("segmentRow")).at(1)->accessibleName(), QStringLiteral("Listen only"));
    p.score(seg, 84.6); // the live list picks the new best score up
    QTRY_COMPARE(p.window.findChild<QWidget*>(QStringLiteral("segmentRow"))->accessibleName(), QStringLiteral("Hello there"));
    // The pixel lies inside the badge of the first row. 84.6 is below 85, so the live list must
    // paint it amber; the polling covers the time between saving the attempt and redrawing the
    // row.
    QTRY_VERIFY(p.window.findChild<QWidget*>(QStringLiteral("segmentRow"))->grab().toImage().pixelColor(22, 38)
                == QColor::fromRgba(0xFFFFA000));

    // Preparing again asks first, saying what it replaces; Cancel leaves everything as it is.
    auto* prepare = p.find<MaterialButton>(QStringLiteral("prepareButton"));
    QTRY_VERIFY(prepare->isEnabled());
    // Cancel comes first because it must leave everything untouched, so the second round starts
    // from the same two segments and finds the same question.
    for (const QString& choice : {QStringLiteral("Cancel"), QStringLiteral("Prepare again")}) {
        QTest::mouseClick(prepare, Qt::LeftButton);
        QTRY_VERIFY(p.window.findChild<Dialog*>());
        auto* dialog = p.window.findChild<Dialog*>();
        QVERIFY(dialog->findChildren<QLabel*>().size() >= 2);
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts << label->text();
        // The whole text is compared, with its counts: two segments in the plural, one recorded
        // attempt in the singular. All label texts are joined for the failure message, so a
        // changed wording can be read from the log.
        QVERIFY2(texts.contains(QStringLiteral("This replaces the 2 segments of this episode from its captions. Your recorded "
                                               "attempt will no longer count in its scores, summary and ranking.")),
                 qPrintable(texts.join(QLatin1Char('|'))));
        // Cancel holds the focus when the question opens, so pressing Enter out of habit does not
        // replace anything.
        QCOMPARE(p.window.focusWidget(), static_cast<QWidget*>(dialog->actionButton(QStringLiteral("Cancel"))));
        QTest::mouseClick(dialog->actionButton(choice), Qt::LeftButton);
        QTRY_VERIFY(!p.window.findChild<Dialog*>());
        if (choice == QStringLiteral("Cancel")) {
            QTest::qWait(200);
            // Counted before the second round, which is the one that may send a request. The wait
            // above gives a request started by mistake time to arrive.
            QCOMPARE(server.requestCount("/transcribe/youtube-captions"), size_t(0));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(p.notices()->currentText().startsWith(QStringLiteral("Prepare failed: ")), slowMachineMs);
    QCOMPARE(p.notices()->currentDurationMs(), 10000);
    // A failed preparation must not clear the old segments first: both rows are still there.
    QCOMPARE(p.window.findChildren<QWidget*>(QStringLiteral("segmentRow")).size(), 2); // the list keeps what is stored
}

void TestFirstScreens::openSegment()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    const qint64 e = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
    const qint64 listenOnly = p.addSegment(e, 0, QStringLiteral("[Music]"));
    const qint64 scored = p.addSegment(e, 1, QStringLiteral("Scored sentence here"));
    p.addSegment(e, 2, QStringLiteral("Never practised"));
    // The listen-only segment is given a score on purpose. It must still open its practice page,
    // so the rule for text with nothing to say comes before the rule for scored segments.
    p.score(listenOnly, 70);
    p.score(scored, 91);
    // A guarded pointer turns null when the page is deleted. The opening code waits on the
    // database, and the page that asked may be gone by the time it continues.
    QPointer<QWidget> caller(p.router().currentPage());

    test::waitFor(openEpisodeSegment(caller, p.container, e, 0));
    QCOMPARE(p.location(), QStringLiteral("/episode/%1/segment/0").arg(e));

    // The route change brought a new page, so the caller is taken again. The old page may no
    // longer exist.
    caller = p.router().currentPage();
    test::waitFor(openEpisodeSegment(caller, p.container, e, 1));
    // A scored segment opens its last result instead of the practice page. The stored score of 91
    // must reach the page through the route arguments checked below.
    QCOMPARE(p.location(), QStringLiteral("/episode/%1/segment/1/result").arg(e));
    QVERIFY(p.lastResultArgs);
    auto args = *p.lastResultArgs;
    QVERIFY(args.result);
    QCOMPARE(args.result->pronunciationScore, 91.0);
    // No recording has been saved yet, so the result page gets the score without a file to play.
    QVERIFY(!args.recordingPath);

    const QString saved = segmentRecordingFilePath(*p.container.platform().paths, e, 1);
    QVERIFY(QDir().mkpath(QFileInfo(saved).absolutePath()));
    // An empty file is enough: the opening code has to find it in its place, not play it. Its
    // folder must be made first, because QFile does not create missing folders.
    QFile file(saved);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    p.router().go(QStringLiteral("/")); // a fresh result page, not the one already shown
    // Cleared so that the arguments of the first visit cannot be taken for those of the second.
    p.lastResultArgs.reset();
    caller = p.router().currentPage();
    test::waitFor(openEpisodeSegment(caller, p.container, e, 1));
    QTRY_VERIFY(p.lastResultArgs && p.lastResultArgs->recordingPath);
    args = *p.lastResultArgs;
    QCOMPARE(args.recordingPath, std::optional<QString>(saved));

    caller = p.router().currentPage();
    // Speech to practise but no attempt, so the practice page opens.
    test::waitFor(openEpisodeSegment(caller, p.container, e, 2));
    QCOMPARE(p.location(), QStringLiteral("/episode/%1/segment/2").arg(e));

    // The caller closes while the database is busy: no navigation.
    Completer<bool> gate;
    // A coroutine lambda keeps its captures in the lambda object and not in the coroutine. It is
    // held in a named variable here so that the reference to the gate is still good when the
    // coroutine resumes.
    auto holdDatabase = [&gate](SqlSession&) -> QCoro::Task<void> {
        auto released = co_await gate;
        Q_UNUSED(released);
    };
    // The transaction starts and stops at the gate, keeping the database occupied. It is not
    // waited for yet, since it cannot end before the gate opens.
    auto busy = p.container.database().transaction(holdDatabase);
    auto* closing = new QWidget;
    QPointer<QWidget> gone(closing);
    auto task = openEpisodeSegment(gone, p.container, e, 1);
    // The order is the point: the opening is already waiting for the database when its caller is
    // deleted, and only then is the gate opened. The guarded pointer is null by the time the
    // opening continues.
    delete closing;
    gate.complete(true);
    test::waitFor(std::move(busy));
    test::waitFor(std::move(task));
    // Segment 1 has a score and would have opened its result page. The location is still that of
    // segment 2, so the opening stopped without navigating.
    QCOMPARE(p.location(), QStringLiteral("/episode/%1/segment/2").arg(e));
}

// Pictures of the screens for people to look at: set KESTRUNE_SCREENSHOTS to a folder.
void TestFirstScreens::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    auto save = [&](QWidget& window, const QString& name) {
        QTest::qWait(400);
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
    };
    test::ScriptedServer server;
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true,"azure_speech_reachable":true})"});
    test::ScriptedReply captions{200, R"({"segments":[{"start":0.5,"end":2.0,"text":"Hello there friend"}]})"};
    captions.delay = std::chrono::milliseconds(5000);
    server.on("POST", "/transcribe/youtube-captions", captions);
    {
        // An unreadable data file and the captions refusal, at the smallest size.
        test::ScriptedServer refusing;
        refusing.on("POST", "/youtube/metadata",
                    {404, R"({"detail":"This video has no English captions that Kestrune can use. Try a video with English subtitles (CC)."})"});
        test::TestFolder damagedHome;
        const Platform platform = damagedHome.platform();
        const QString path = QDir(platform.paths->documentsDir()).filePath(AppDatabase::fileName);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, 'x'));
        damaged.close();
        AppContainerOverrides overrides;
        overrides.platform = platform;
        overrides.backendBaseUrl = refusing.baseUrl();
        AppContainer container(std::move(overrides));
        KestruneApp window(container);
        window.resize(800, 600);
        window.show();
        QTRY_VERIFY(window.findChild<Dialog*>(QStringLiteral("dataFileDialog")));
        save(window, QStringLiteral("data_file_unreadable_800x600.png"));
        QTest::mouseClick(window.findChild<Dialog*>(QStringLiteral("dataFileDialog"))->actionButton(KestruneApp::startAfreshLabel),
                          Qt::LeftButton);
        QTRY_VERIFY(NoticeHost::of(&window)->isShowing());
        save(window, QStringLiteral("data_file_started_afresh_800x600.png"));
        window.activateWindow();
        QTest::qWait(200);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Question);
        QTRY_VERIFY(window.findChild<Dialog*>(QStringLiteral("keyListDialog")));
        save(window, QStringLiteral("home_keys_800x600.png"));
        QTest::keyClick(window.findChild<Dialog*>(QStringLiteral("keyListDialog")), Qt::Key_Escape);
        QTRY_VERIFY(!window.findChild<Dialog*>(QStringLiteral("keyListDialog")));
        QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("addVideoButton")), Qt::LeftButton);
        QTRY_VERIFY(window.findChild<Dialog*>(QStringLiteral("addVideoDialog")));
        auto* field = window.findChild<OutlinedTextField*>(QStringLiteral("youtubeUrlField"));
        QTest::keyClicks(field->lineEdit(), QStringLiteral("https://www.youtube.com/watch?v=NoCaption01"));
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(!window.findChild<OutlinedTextField*>(QStringLiteral("youtubeUrlField"))
                    || !window.findChild<QLabel*>(QStringLiteral("youtubeUrlProblem"))->text().isEmpty());
        QTRY_VERIFY(window.findChild<QLabel*>(QStringLiteral("youtubeUrlProblem"))
                    && !window.findChild<QLabel*>(QStringLiteral("youtubeUrlProblem"))->text().isEmpty());
        save(window, QStringLiteral("add_video_no_captions_800x600.png"));
    }
    Program p(server.baseUrl());
    save(p.window, QStringLiteral("home_empty.png"));
    OutlinedTextField* link = typeLink(p, QStringLiteral("https://www.youtube.com/@somebody"));
    QVERIFY(link);
    save(p.window, QStringLiteral("add_video_not_a_link.png"));
    link->setText(QStringLiteral("https://youtu.be/joNAzJLBO1A"));
    save(p.window, QStringLiteral("add_video_link.png"));
    QTest::keyClick(link->lineEdit(), Qt::Key_Escape);
    QTRY_VERIFY(!p.find<Dialog>(QStringLiteral("addVideoDialog")));

    const qint64 e = p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=8S0FDjFBj8o"), QStringLiteral("How to sound smart"));
    p.addEpisode(QStringLiteral("https://youtu.be/joNAzJLBO1A"), QStringLiteral("Intention & gratitude"));
    p.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=Kr5oYYXdtes"), QStringLiteral("Max having none of it"));
    QTRY_COMPARE(p.episodeRows(), 3);
    save(p.window, QStringLiteral("home_episodes.png"));

    const QStringList sentences = {
        QStringLiteral("So today I want to talk about how to sound smart in your next meeting."),
        QStringLiteral("The first thing is to slow down."),
        QStringLiteral("People who rush sound nervous, and people who pause sound like they have thought it through before."),
        QStringLiteral("[Music]"),
        QStringLiteral("Second, finish your sentences."),
    };
    const std::optional<double> scores[] = {91.2, 84.6, 52.0, std::nullopt, std::nullopt};
    for (int i = 0; i < sentences.size(); ++i) {
        const qint64 seg = p.addSegment(e, i, sentences[i], 12300 + i * 4100, 15780 + i * 4100);
        if (scores[i])
            p.score(seg, *scores[i]);
    }
    p.router().go(QStringLiteral("/episode/%1").arg(e));
    QTRY_COMPARE(p.window.findChildren<QWidget*>(QStringLiteral("segmentRow")).size(), 5);
    QTRY_VERIFY(p.find<QAbstractButton>(QStringLiteral("prepareButton"))->isEnabled());
    save(p.window, QStringLiteral("episode_scored.png"));
    QTest::mouseClick(p.find<QAbstractButton>(QStringLiteral("prepareButton")), Qt::LeftButton);
    QTRY_VERIFY(p.window.findChild<Dialog*>());
    QTest::qWait(300);
    save(p.window, QStringLiteral("episode_prepare_again.png"));
    QTest::mouseClick(p.window.findChild<Dialog*>()->actionButton(QStringLiteral("Prepare again")), Qt::LeftButton);
    QTRY_VERIFY(!p.window.findChild<Dialog*>());
    p.clock->set(p.clock->nowUtc().addSecs(3));
    QTest::qWait(1100);
    save(p.window, QStringLiteral("episode_preparing.png"));
}

QTEST_MAIN(TestFirstScreens)
#include "tst_first_screens.moc"
