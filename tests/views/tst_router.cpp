/*
 * Sends the router to locations and checks the stack of pages that results, each page having an
 * identity, a location and a widget. Every test builds its own container on a temporary folder,
 * moves with go, push, pushPage or pop, and compares the page list before and after. Identity
 * decides what survives: a page whose identity is unchanged keeps its widget, and the first level
 * that differs is rebuilt together with those above it. Results travel the other way, from pop to
 * the awaitable that push or pushPage returned. The last test shows the whole window and also
 * checks the container's shared services.
 */
#include "app/app.h"
#include "app/app_container.h"
#include "data/api/backend_client.h"
#include "data/db/app_database.h"
#include "app/app_routes.h"
#include "features/shadow/assessment_route_args.h"
#include "ui/router/router.h"
#include "support/test_support.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QAbstractButton>
#include <QtTest>

using namespace kestrune;

namespace {

// Screens that record the arguments they were built with.
struct RecordingScreens {
    // One entry per call of the practice builder, in call order, so the size tells how often such
    // a screen was built.
    QList<PracticeRouteArgs> practice;
    // The returned builder keeps a pointer to this object, so the recorder has to outlive the
    // container that uses it.
    ScreenFactory factory(AppContainer& container)
    {
        ScreenFactory screens = defaultScreens(container);
        // The capture copies the default builder before the assignment replaces it, so inner is
        // the original and not this wrapper calling itself.
        screens.practice = [this, inner = screens.practice](const RouteState& s) {
            practice << PracticeRouteArgs::fromState(s);
            return inner(s);
        };
        return screens;
    }
};

// Root page first, the page on show last.
QStringList identities(const Router& router)
{
    QStringList ids;
    for (const RoutePage& page : router.pages())
        ids << page.identity;
    return ids;
}

} // namespace

class TestRouter : public QObject {
    Q_OBJECT

private slots:
    void autoRecordAndPracticeKey_data();
    void autoRecordAndPracticeKey();
    void newKeyMakesFreshPageEqualKeyKeepsIt();
    void resultLocationStacksFourPages();
    void pushCompletesWhenPopped();
    void unknownLocationsChangeNothing();
    void appShowsTitledHomePage();
};

// Qt Test runs the test of the same name once per row. The last part of the key is the raw
// autoRecord text, or null when the parameter is absent, so an absent and an empty value both mean
// false but name different pages.
void TestRouter::autoRecordAndPracticeKey_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("autoRecord");
    QTest::addColumn<QString>("key");
    QTest::newRow("no query") << "" << false << "practice-5-2-null";
    QTest::newRow("present but empty") << "?autoRecord=" << false << "practice-5-2-";
    // The text is not read as a number or a boolean: 0 still gives true and the key
    // practice-5-2-0.
    QTest::newRow("zero counts as present") << "?autoRecord=0" << true << "practice-5-2-0";
    QTest::newRow("a timestamp") << "?autoRecord=1765780000000" << true << "practice-5-2-1765780000000";
    QTest::newRow("other parameters only") << "?other=1" << false << "practice-5-2-null";
}

void TestRouter::autoRecordAndPracticeKey()
{
    QFETCH(QString, query);
    QFETCH(bool, autoRecord);
    QFETCH(QString, key);
    test::TestFolder folder;
    // Declared before the container so that it is destroyed after it; the screen factory refers to
    // it.
    RecordingScreens recorded;
    AppContainer container({folder.platform(), std::nullopt, [&](AppContainer& c) { return recorded.factory(c); }});
    Router& router = container.router();
    QVERIFY(router.go(QStringLiteral("/episode/5/segment/2") + query));
    // One go builds the practice screen once, and the arguments checked below come from that
    // build.
    QCOMPARE(recorded.practice.size(), 1);
    QCOMPARE(recorded.practice[0].episodeId, 5);
    QCOMPARE(recorded.practice[0].segmentIndex, 2);
    QCOMPARE(recorded.practice[0].autoRecord, autoRecord);
    QCOMPARE(router.pages().last().identity, key);
}

// Takes a snapshot of the pages around each go and compares widget pointers level by level.
void TestRouter::newKeyMakesFreshPageEqualKeyKeepsIt()
{
    test::TestFolder folder;
    AppContainer container({folder.platform(), std::nullopt, {}});
    Router& router = container.router();
    QVERIFY(router.go(QStringLiteral("/episode/5/segment/2?autoRecord=1")));
    // A copy, so the next go cannot alter it. The widget fields are guarded pointers that turn
    // null when a page is deleted, which the release check below needs.
    const QList<RoutePage> first = router.pages();
    QCOMPARE(first.size(), 3);

    QVERIFY(router.go(QStringLiteral("/episode/5/segment/2?autoRecord=2")));
    const QList<RoutePage> second = router.pages();
    QCOMPARE(second[0].widget, first[0].widget);
    QCOMPARE(second[1].widget, first[1].widget);
    QVERIFY(second[2].widget != first[2].widget);
    QTRY_VERIFY(!first[2].widget); // the replaced page is released

    QVERIFY(router.go(QStringLiteral("/episode/5/segment/2?autoRecord=2")));
    QCOMPARE(router.pages()[2].widget, second[2].widget);

    // Another segment, another episode: fresh pages from there up.
    QVERIFY(router.go(QStringLiteral("/episode/6/segment/2?autoRecord=2")));
    // Only the root has an equal identity here. /episode/5 became /episode/6 at level 1, so that
    // page and the practice page above it are both new.
    QCOMPARE(router.pages()[0].widget, first[0].widget);
    QVERIFY(router.pages()[1].widget != first[1].widget);
    QCOMPARE(identities(router), (QStringList{"/", "/episode/6", "practice-6-2-2"}));
}

// A single go to a deep location builds all its ancestors, which gives each page something to go
// back to.
void TestRouter::resultLocationStacksFourPages()
{
    test::TestFolder folder;
    AppContainer container({folder.platform(), std::nullopt, {}});
    Router& router = container.router();
    QVERIFY(router.go(QStringLiteral("/episode/5/segment/2/result")));
    // The practice page ends in null because the result location carries no autoRecord. Its
    // location, checked below, stays the plain path.
    QCOMPARE(identities(router), (QStringList{"/", "/episode/5", "practice-5-2-null", "result-5-2"}));
    QStringList locations;
    for (const RoutePage& page : router.pages())
        locations << page.location;
    QCOMPARE(locations, (QStringList{"/", "/episode/5", "/episode/5/segment/2", "/episode/5/segment/2/result"}));

    // Without an assessment the result page says so and nothing else.
    auto* missing = router.currentPage()->findChild<QLabel*>(QStringLiteral("missingResultText"));
    QVERIFY(missing);
    QCOMPARE(missing->text(), QStringLiteral("Missing result data"));
    QCOMPARE(router.currentPage()->findChildren<QLabel*>().size(), 1);

    // A record without its assessment is no better.
    QVERIFY(router.go(QStringLiteral("/episode/5/segment/3/result"),
                      QVariant::fromValue(AssessmentRouteArgs{nullptr, QStringLiteral("/tmp/x.wav")})));
    // Segment 3 instead of 2 changes the identity, so this is a new page built with the arguments
    // and not the earlier one.
    QVERIFY(router.currentPage()->findChild<QLabel*>(QStringLiteral("missingResultText")));

    // Back walks up the chain.
    router.pop();
    QCOMPARE(router.currentLocation(), QStringLiteral("/episode/5/segment/3"));
    auto* back = router.currentPage()->findChild<QAbstractButton*>(QStringLiteral("backButton"));
    QVERIFY(back);
    back->click();
    // The practice screen hands its player over and pauses before it leaves.
    QTRY_COMPARE(router.currentLocation(), QStringLiteral("/episode/5"));
}

// The awaitable completes when its page leaves the stack. Three ways are covered: popped with a
// value, popped without one, and replaced by go.
void TestRouter::pushCompletesWhenPopped()
{
    test::TestFolder folder;
    AppContainer container({folder.platform(), std::nullopt, {}});
    Router& router = container.router();
    QVERIFY(router.go(QStringLiteral("/episode/5/segment/2")));

    auto pushed = router.push(QStringLiteral("/episode/5/segment/2/result"));
    QCOMPARE(router.pages().size(), 4);
    QCOMPARE(router.currentLocation(), QStringLiteral("/episode/5/segment/2/result"));
    QVERIFY(!pushed.isReady());
    router.pop(QVariant(42));
    QCOMPARE(test::waitFor(std::move(pushed)), QVariant(42));
    QCOMPARE(router.pages().size(), 3);

    // A page without a location, popped with nothing.
    auto* page = new QWidget;
    // The router owns the page once it is pushed and deletes it after the pop; the guard shows
    // this without touching freed memory.
    QPointer<QWidget> watched(page);
    auto sheet = router.pushPage(page);
    QCOMPARE(router.currentPage(), page);
    router.pop();
    QCOMPARE(test::waitFor(std::move(sheet)), QVariant());
    QTRY_VERIFY(!watched);

    // go replaces a pushed page: its caller is released with no result.
    auto replaced = router.push(QStringLiteral("/progress"));
    QVERIFY(router.go(QStringLiteral("/")));
    QCOMPARE(test::waitFor(std::move(replaced)), QVariant());
    QCOMPARE(router.pages().size(), 1);
    QVERIFY(!router.canPop());
    router.pop(); // the root stays
    QCOMPARE(router.pages().size(), 1);
}

// A failed go returns false, logs a warning and leaves the earlier stack as it was.
void TestRouter::unknownLocationsChangeNothing()
{
    test::TestFolder folder;
    AppContainer container({folder.platform(), std::nullopt, {}});
    Router& router = container.router();
    QVERIFY(router.go(QStringLiteral("/progress")));
    // Has to come before the call. It covers one message, and the test fails if that message never
    // arrives, so it also asserts the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No route for location")));
    QVERIFY(!router.go(QStringLiteral("/nowhere")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No route for location")));
    // An episode id has to be a number; other text there matches no route.
    QVERIFY(!router.go(QStringLiteral("/episode/five")));
    QCOMPARE(identities(router), (QStringList{"/", "/progress"}));
}

void TestRouter::appShowsTitledHomePage()
{
    test::TestFolder folder;
    AppContainer container({folder.platform(), QUrl(QStringLiteral("http://127.0.0.1:9")), {}});
    KestruneApp app(container);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QCOMPARE(app.windowTitle(), QStringLiteral("Kestrune"));
    QCOMPARE(app.locale().name(), QStringLiteral("en_US"));
    auto* title = app.findChild<TopAppBar*>();
    QVERIFY(title);
    QCOMPARE(title->title(), QStringLiteral("Kestrune")); // the home screen
    // On the home page the button exists but is hidden. The lookup has to succeed, because its
    // result is used without a check.
    QVERIFY(!app.findChild<QAbstractButton*>(QStringLiteral("backButton"))->isVisible());

    container.router().go(QStringLiteral("/progress"));
    auto* page = container.router().currentPage();
    QCOMPARE(page->findChild<TopAppBar*>()->title(), QStringLiteral("Progress"));
    QTRY_VERIFY(page->isVisible());

    // Shared instances are created once and kept; the client talks to the overridden address.
    QCOMPARE(&container.backendClient(), &container.backendClient());
    QCOMPARE(container.backendClient().baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:9")));
    QCOMPARE(&container.database(), &container.database());
    QCOMPARE(container.databasePath(), folder.filePath(QStringLiteral("Documents/kestrune.sqlite")));
}

QTEST_MAIN(TestRouter)
#include "tst_router.moc"
