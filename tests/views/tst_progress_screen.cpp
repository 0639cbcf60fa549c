// The progress screen against a real database, in a time zone that is not UTC.
#include "app/app.h"
#include "app/app_container.h"
#include "app/app_routes.h"
#include "core/theme/app_theme.h"
#include "data/db/app_database.h"
#include "features/progress/daily_log.h"
#include "features/progress/milestone_bar_chart.h"
#include "features/progress/progress_screen.h"
#include "support/test_support.h"
#include "ui/router/router.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <ctime>

using namespace kestrune;

namespace {

// The program on a temp documents folder, with an empty home page so nothing reaches out.
AppContainerOverrides quietProgram(const test::TestFolder& folder)
{
    // Points the program at the test's own folder and at a loopback address, so the screen under
    // test reads and writes a database that belongs to this one test.
    AppContainerOverrides overrides;
    overrides.platform = folder.platform();
    overrides.backendBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    // Takes the default screens and replaces just the home page, so the progress screen and the
    // routes to it stay the real ones.
    overrides.screens = [](AppContainer& c) {
        ScreenFactory screens = defaultScreens(c);
        screens.home = [](const RouteState&) -> QWidget* { return new QWidget; };
        return screens;
    };
    return overrides;
}

// Members are built in the order written: the folder first, since the container's overrides read
// it, then the container, then the window that refers to it. They are destroyed in reverse, so the
// window goes before the container and the folder outlives both. Keep this order when adding
// members.
struct Program {
    test::TestFolder folder;
    AppContainer container{quietProgram(folder)};
    KestruneApp window{container};

    Program()
    {
        // QCoreApplication::instance() returns the base type, so it is cast back; main has made a
        // QApplication before a test starts. The theme has to be set because a test compares
        // painted pixels with its primary colour.
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window.resize(480, 900);
        // isVisible() is true just for widgets whose parents are shown too, so without this the
        // visibility checks in the tests would fail.
        window.show();
    }

    AppDatabase& db() { return container.database(); }
    void firstStudy(const QString& iso)
    {
        // Blocks until the row is written, so a screen opened afterwards finds it. The time is
        // passed as ISO text in UTC.
        test::waitFor(db().insert<AppSettings>(AppSettingPatch{QStringLiteral("first_study_utc"), iso}));
    }
    void day(const QString& key, double average, qint64 sessions = 1)
    {
        test::waitFor(db().insert<DailyStudyStats>(DailyStudyStatPatch{key, average, sessions}));
    }
    void sql(const QString& statement) { test::waitFor(db().customSelect(statement)); }

    // Opens the screen and waits until it has left the loading page.
    ProgressScreen* open()
    {
        // The screen loads its data after it is created, so the wait ends when the page becomes
        // anything but Loading, including Failed. A timeout gives just a warning; the caller's own
        // comparison of the page then fails. The result is null if the route led to another kind
        // of page.
        container.router().go(QStringLiteral("/progress"));
        auto* screen = qobject_cast<ProgressScreen*>(container.router().currentPage());
        if (screen && !QTest::qWaitFor([screen] { return screen->page() != ProgressScreen::Page::Loading; }, slowMachineMs))
            qWarning("The progress screen is still loading.");
        return screen;
    }
    template <class T = QLabel>
    T* find(const QString& name)
    {
        // Searches the whole window, hidden widgets included, and gives null when there is none. A
        // null result therefore means that the widget was not built, not merely that it is hidden.
        return window.findChild<T*>(name);
    }
    QStringList texts(const QString& name)
    {
        QStringList out;
        // Labels come in the order of the object tree, so comparing the list with an ordered one
        // also checks the order of the rows.
        for (QLabel* label : window.findChildren<QLabel*>(name))
            out << label->text();
        return out;
    }
};

QString label(const char16_t* text)
{
    return QString::fromUtf16(text);
}

} // namespace

// Each slot builds its own Program and with it a fresh database, so the tests share no rows and
// can run in any order.
class TestProgressScreen : public QObject {
    Q_OBJECT
private slots:
    void invitationBeforeTheFirstSession();
    void oneDayOnTheFirstStudyDay();
    void firstStudyWithoutDays();
    void logShowsTheFourteenNewestDays();
    void failedLoadOffersTryAgain();
    void backArrowGoesHome();
    void screenshots();
};

void TestProgressScreen::invitationBeforeTheFirstSession()
{
    Program p;
    p.day(QStringLiteral("2026-03-01"), 80); // days alone do not make a start
    ProgressScreen* screen = p.open();
    QVERIFY(screen);
    // The first_study_utc setting decides between invitation and progress; the day row stored
    // above must not switch the page.
    QCOMPARE(screen->page(), ProgressScreen::Page::Invitation);
    QCOMPARE(p.find(QStringLiteral("progressInvitation"))->text(),
             QStringLiteral("Complete a scored shadow session to start tracking progress."));
    QVERIFY(p.find(QStringLiteral("progressInvitation"))->isVisible());
    QVERIFY(!p.find<MilestoneBarChart>(QStringLiteral("milestoneChart")));
    QVERIFY(!p.find<DailyLog>(QStringLiteral("dailyLog")));
}

void TestProgressScreen::oneDayOnTheFirstStudyDay()
{
    Program p;
    // 09:15:02.123 UTC plus 5 h 45 min is 15:00:02 on the same date, so a zone mistake would show
    // in the hours and in the minutes.
    p.firstStudy(QStringLiteral("2026-03-01T09:15:02.123Z"));
    // The day has the date of the first study, so zero days have passed and it belongs in the
    // first window.
    p.day(QStringLiteral("2026-03-01"), 85, 1);
    ProgressScreen* screen = p.open();
    QCOMPARE(screen->page(), ProgressScreen::Page::Progress);
    // Local time of the test's zone, Asia/Kathmandu (+05:45), to the second.
    QCOMPARE(p.find(QStringLiteral("progressStarted"))->text(), QStringLiteral("Started 2026-03-01 15:00:02"));
    QCOMPARE(p.find(QStringLiteral("progressExplanation"))->text(),
             QStringLiteral("Bars show your average session score in each milestone window after your first study day. "
                            "Gray bars mean no sessions in that window yet."));

    auto* chart = p.find<MilestoneBarChart>(QStringLiteral("milestoneChart"));
    QVERIFY(chart);
    QCOMPARE(chart->height(), 220);
    const QColor primary = AppTheme::light().colors.primary;
    // The value is read as alpha, red, green, blue; the leading FF makes the grey opaque.
    const QColor grey = QColor::fromRgba(0xFFE0E0E0);
    const QStringList labels{label(u"0\u20137d"), label(u"7\u201316d"), label(u"16\u201330d"),
                             label(u"30\u201390d"), label(u"90\u2013180d"), label(u"180\u2013365d")};
    const auto bars = chart->bars();
    QCOMPARE(bars.size(), 6);
    // One day at 85 gives the first window an average of 85. The five other windows hold no day,
    // so they have height 0 and the grey colour.
    for (int i = 0; i < bars.size(); ++i) {
        QCOMPARE(bars[i].label, labels[i]);
        QCOMPARE(bars[i].height, i == 0 ? 85.0 : 0.0);
        QCOMPARE(bars[i].color, i == 0 ? primary : grey);
    }
    QCOMPARE(chart->categories(), labels);

    // After the 150 ms growth the coloured bar stands 16 wide on the axis, painted in primary.
    QTRY_VERIFY(!chart->isAnimating());
    const QRectF bar = chart->barRect(0);
    QCOMPARE(bar.width(), 16.0);
    // A lower bound is enough here: the exact height depends on the room that the axis and its
    // labels leave within the 220 pixels.
    QVERIFY2(bar.height() > 100, qPrintable(QString::number(bar.height())));
    QCOMPARE(chart->barRect(1).height(), 0.0);
    // Renders the chart alone, so a point from barRect can be used as a pixel position. This holds
    // at a device pixel ratio of 1, where image pixels and widget coordinates agree.
    const QImage shot = chart->grab().toImage();
    QCOMPARE(shot.pixelColor(bar.center().toPoint()), primary);

    QCOMPARE(p.texts(QStringLiteral("dailyLogDay")), QStringList{QStringLiteral("2026-03-01")});
    QCOMPARE(p.texts(QStringLiteral("dailyLogSummary")), QStringList{QStringLiteral("85.0 (1 sessions)")});
    QVERIFY(!p.find(QStringLiteral("chartNotEnoughData")));
}

void TestProgressScreen::firstStudyWithoutDays()
{
    Program p;
    p.firstStudy(QStringLiteral("2026-03-01T09:15:02.123Z"));
    ProgressScreen* screen = p.open();
    // The first study alone selects the progress page; chart and log then each show their own
    // empty text instead of the page falling back to the invitation.
    QCOMPARE(screen->page(), ProgressScreen::Page::Progress);
    QCOMPARE(p.find(QStringLiteral("chartNotEnoughData"))->text(), QStringLiteral("Not enough data for the chart yet."));
    QVERIFY(!p.find<MilestoneBarChart>(QStringLiteral("milestoneChart")));
    QCOMPARE(p.find(QStringLiteral("dailyLogEmpty"))->text(), QStringLiteral("No days recorded yet."));
    QVERIFY(p.texts(QStringLiteral("dailyLogDay")).isEmpty());
}

void TestProgressScreen::logShowsTheFourteenNewestDays()
{
    Program p;
    p.firstStudy(QStringLiteral("2026-01-01T08:00:00.000Z"));
    // Inserted out of order: the log goes by day key, not by row.
    for (int i : {3, 19, 0, 7, 12, 1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18})
        p.day(QDate(2026, 1, 1).addDays(i).toString(Qt::ISODate), 60 + i, i + 1);
    p.open();
    // Offsets 0 to 19 were stored, so the fourteen newest are 19 down to 6, which is 2026-01-20
    // back to 2026-01-07.
    QStringList expected;
    for (int i = 19; i >= 6; --i)
        expected << QDate(2026, 1, 1).addDays(i).toString(Qt::ISODate);
    QCOMPARE(p.texts(QStringLiteral("dailyLogDay")), expected);
    // The newest day has offset 19: its average is 60 + 19 = 79 and it has 19 + 1 = 20 sessions.
    QCOMPARE(p.texts(QStringLiteral("dailyLogSummary")).first(), QStringLiteral("79.0 (20 sessions)"));
    // The formatter is called directly to pin the rounding to one decimal: 82.45 becomes 82.5.
    QCOMPARE(DailyLog::summaryText({QStringLiteral("2026-01-01"), 82.45, 3}), QStringLiteral("82.5 (3 sessions)"));
}

void TestProgressScreen::failedLoadOffersTryAgain()
{
    Program p;
    p.firstStudy(QStringLiteral("2026-03-01T09:15:02.123Z"));
    p.day(QStringLiteral("2026-03-01"), 70);
    // The table is renamed and not dropped, so the load fails but the row survives for the second
    // attempt. The rename is awaited, so it is done before the screen opens.
    p.sql(QStringLiteral("ALTER TABLE daily_study_stats RENAME TO daily_study_stats_away"));
    ProgressScreen* screen = p.open();
    QCOMPARE(screen->page(), ProgressScreen::Page::Failed);
    QLabel* error = p.find(QStringLiteral("progressError"));
    QVERIFY2(error->text().contains(QStringLiteral("no such table: daily_study_stats")), qPrintable(error->text()));
    QVERIFY(error->isVisible());
    QVERIFY(!p.find<QWidget>(QStringLiteral("progressLoading"))->isVisible()); // no spinner turning for ever

    p.sql(QStringLiteral("ALTER TABLE daily_study_stats_away RENAME TO daily_study_stats"));
    auto* retry = p.find<QAbstractButton>(QStringLiteral("progressRetry"));
    QVERIFY(retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    // The click returns before the reload has finished, so the page is polled.
    QTRY_COMPARE(screen->page(), ProgressScreen::Page::Progress);
    QCOMPARE(p.texts(QStringLiteral("dailyLogSummary")), QStringList{QStringLiteral("70.0 (1 sessions)")});
}

void TestProgressScreen::backArrowGoesHome()
{
    Program p;
    p.open();
    // Going to /progress puts the home page beneath it, which gives the back arrow something to
    // return to.
    QCOMPARE(p.container.router().pages().size(), 2);
    QTest::mouseClick(p.find<QAbstractButton>(QStringLiteral("backButton")), Qt::LeftButton);
    QCOMPARE(p.container.router().currentLocation(), QStringLiteral("/"));
    QVERIFY(!p.container.router().canPop());
}

// Pictures for people to look at: set KESTRUNE_SCREENSHOTS to a folder.
void TestProgressScreen::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    // A QVERIFY inside a lambda returns from the lambda alone: a picture that cannot be saved
    // marks the test as failed, but the following pictures are still tried.
    auto save = [&](QWidget& window, const QString& name) {
        // Long enough for the chart's 150 ms growth to end, so the bars are pictured at full
        // height.
        QTest::qWait(400);
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
    };
    {
        // Each picture has a Program in its own block, so the earlier window and database are gone
        // before the next are made.
        Program p;
        p.firstStudy(QStringLiteral("2026-01-05T18:42:10.000Z"));
        const double averages[] = {58, 61.5, 64, 70.25, 66, 72, 75.5, 74, 79, 81.5, 83, 80, 84.5, 86, 88};
        // Days after 2026-01-05, paired by index with the averages. They spread over the first
        // five windows (0 to 5, 8 to 14, 17 to 29, 35 to 80, and 95) and leave the last one empty,
        // so the picture shows coloured and grey bars.
        const int offsets[] = {0, 1, 3, 5, 8, 10, 14, 17, 22, 29, 35, 48, 63, 80, 95};
        for (int i = 0; i < 15; ++i)
            p.day(QDate(2026, 1, 5).addDays(offsets[i]).toString(Qt::ISODate), averages[i], 1 + i % 4);
        p.open();
        save(p.window, QStringLiteral("progress_data.png"));
    }
    {
        Program p;
        p.firstStudy(QStringLiteral("2026-03-01T09:15:02.123Z"));
        p.day(QStringLiteral("2026-03-01"), 85);
        p.open();
        save(p.window, QStringLiteral("progress_first_day.png"));
    }
    {
        Program p;
        p.sql(QStringLiteral("ALTER TABLE daily_study_stats RENAME TO daily_study_stats_away"));
        p.open();
        save(p.window, QStringLiteral("progress_error.png"));
    }
    {
        Program p;
        p.open();
        save(p.window, QStringLiteral("progress_invitation.png"));
    }
}

int main(int argc, char* argv[])
{
    // A zone off UTC by a part of an hour, set before anything reads local time.
    qputenv("TZ", "Asia/Kathmandu");
    // Makes the C library read TZ again. This main stands in for QTEST_MAIN because the zone has
    // to be in place before the application object exists.
    tzset();
    QApplication app(argc, argv);
    TestProgressScreen test;
    // The result of qExec becomes the exit code; it is not zero when a test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_progress_screen.moc"
