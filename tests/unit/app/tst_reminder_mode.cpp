// The program's --remind run: the day-three reminder as a desktop notification, no window.
#include "app/reminder_mode.h"
#include "core/notifications/notification_service.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>

using namespace kestrune;

namespace {

class FakeNotifier final : public DesktopNotifier {
public:
    bool isAvailable() const override { return available; }
    void show(const QString& title, const QString& body, std::chrono::milliseconds duration) override
    {
        shown << QStringList{title, body};
        shownFor = duration;
    }

    bool available = true;
    QList<QStringList> shown;
    std::chrono::milliseconds shownFor{0};
};

bool anyWindowShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return true;
    return false;
}

} // namespace

class TestReminderMode : public QObject {
    Q_OBJECT
private slots:
    void showsTheReminderAndEnds();
    void noNotificationAreaIsAnError();
    void programRunOpensNoWindow();
};

void TestReminderMode::showsTheReminderAndEnds()
{
    FakeNotifier notifier;
    QElapsedTimer clock;
    clock.start();
    auto running = showReminder(notifier, std::chrono::milliseconds(300));
    QCOMPARE(notifier.shown, (QList<QStringList>{{NotificationService::reminderTitle(), NotificationService::reminderBody()}}));
    QVERIFY(!anyWindowShown());
    // The run stays while the notification is up: it belongs to the run's tray icon.
    QVERIFY(!running.isReady());
    QCOMPARE(test::waitFor(std::move(running)), 0);
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(notifier.shownFor, std::chrono::milliseconds(300));
    QVERIFY(!anyWindowShown());
}

void TestReminderMode::noNotificationAreaIsAnError()
{
    FakeNotifier notifier;
    notifier.available = false;
    QCOMPARE(test::waitFor(showReminder(notifier, std::chrono::milliseconds(300))), 1);
    QVERIFY(notifier.shown.isEmpty());
}

void TestReminderMode::programRunOpensNoWindow()
{
    // The real program started as the scheduled task starts it. Without a notification area
    // (the offscreen platform has none) it says so and ends at once: it never goes on to the
    // main window, the database or the local server.
    test::TestFolder folder;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), folder.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTRUNE_PROGRAM), {QStringLiteral("--remind")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(program.readAllStandardError().contains("Reminder not shown: this desktop offers no notification area."),
             "no explanation on the console");
    QVERIFY(!QDir(folder.path()).exists(QStringLiteral("Documents/kestrune.sqlite")));
}

QTEST_MAIN(TestReminderMode)
#include "tst_reminder_mode.moc"
