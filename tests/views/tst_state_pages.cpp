// Every screen that reads what it shows: a failed read shows the error page, and its button
// reads again once the data can be read.
#include "app/app_container.h"
#include "data/db/app_database.h"
#include "support/test_program.h"
#include "support/test_support.h"
#include "ui/buttons.h"
#include "ui/router/router.h"
#include "ui/state_pages.h"

#include <QDir>
#include <QLabel>
#include <QTest>

using namespace kestrune;

// Breaks one table at a time under a running program, so each screen meets a real database error
// and then a real recovery.
class TestStatePages : public QObject {
    Q_OBJECT
private slots:
    void failedReadCanBeRetried_data();
    void failedReadCanBeRetried();
    void missingEpisodeOffersNoRetry();
};

// One row per screen. The E is filled in during the test, because no episode exists yet when the
// rows are made.
void TestStatePages::failedReadCanBeRetried_data()
{
    QTest::addColumn<QString>("location"); // with "E" for the episode's id
    QTest::addColumn<QString>("table");    // the table made unreadable
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("retry");
    QTest::addColumn<QString>("retryText");
    QTest::addColumn<QString>("shot");
    QTest::newRow("progress") << "/progress" << "daily_study_stats" << "progressError" << "progressRetry" << "Try again"
                              << "error_progress.png";
    QTest::newRow("review") << "/review" << "review_words" << "reviewError" << "reviewRetry" << "Try again"
                            << "error_review.png";
    // A failed read uses the same label as an episode that does not exist; the visible retry
    // button tells the two apart.
    QTest::newRow("episode") << "/episode/E" << "episodes" << "episodeNotFound" << "episodeRetry" << "Try again"
                             << "error_episode.png";
    QTest::newRow("summary") << "/episode/E/summary" << "segment_attempts" << "summaryError" << "summaryRetry"
                             << "Try again" << "error_summary.png";
    QTest::newRow("practice") << "/episode/E/segment/0" << "segments" << "practiceError" << "practiceRetry" << "Try again"
                              << "error_practice.png";
}

void TestStatePages::failedReadCanBeRetried()
{
    QFETCH(QString, location);
    QFETCH(QString, table);
    QFETCH(QString, message);
    QFETCH(QString, retry);
    QFETCH(QString, retryText);
    QFETCH(QString, shot);
    test::ScriptedServer backend;
    test::TestProgram p(backend);
    p.addEpisode({QStringLiteral("Walk through it, please."), QStringLiteral("Think it over.")});
    AppDatabase& db = p.container->database();
    // Renaming keeps the rows but makes queries on the old name fail. It comes after the episode
    // is stored and before the screen opens, so the first read is the one that fails.
    test::waitFor(db.customSelect(QStringLiteral("ALTER TABLE %1 RENAME TO away").arg(table)));

    // The replacement is case-sensitive: with id 1, /episode/E/segment/0 becomes
    // /episode/1/segment/0 and the small letters stay.
    p.container->router().go(QString(location).replace(QLatin1Char('E'), QString::number(p.episode)));
    QLabel* text = nullptr;
    // The lookup sits inside the condition so that each try searches again; the label may not
    // exist at first.
    QTRY_VERIFY_WITH_TIMEOUT((text = p.window->findChild<QLabel*>(message)) && text->isVisible(), slowMachineMs);
    QVERIFY(!text->text().isEmpty());
    auto* again = p.window->findChild<MaterialButton*>(retry);
    QVERIFY(again && again->isVisible() && again->isEnabled());
    QCOMPARE(again->text(), retryText);
    // Pictures are taken only when the variable names a folder.
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QTest::qWait(300);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(p.window->grab().save(QDir(folder).filePath(shot)));
    }

    // The table has to be back before the click, or the second read fails too.
    test::waitFor(db.customSelect(QStringLiteral("ALTER TABLE away RENAME TO %1").arg(table)));
    QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(!text->isVisible(), slowMachineMs);
    // The error page may be gone or merely hidden; both count as recovered.
    QVERIFY(!p.window->findChild<ErrorPage*>() || !p.window->findChild<ErrorPage*>()->isVisible());
}

void TestStatePages::missingEpisodeOffersNoRetry()
{
    test::ScriptedServer backend;
    test::TestProgram p(backend);
    // No episode has been added, so this read succeeds and finds nothing, unlike the failures
    // above.
    p.container->router().go(QStringLiteral("/episode/404"));
    QLabel* text = nullptr;
    QTRY_VERIFY((text = p.window->findChild<QLabel*>(QStringLiteral("episodeNotFound"))) && text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("Episode not found"));
    // The button is built but hidden, since reading again would not bring the episode into being.
    QVERIFY(!p.window->findChild<MaterialButton*>(QStringLiteral("episodeRetry"))->isVisible());
}

QTEST_MAIN(TestStatePages)
#include "tst_state_pages.moc"
