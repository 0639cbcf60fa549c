#include "core/notifications/notification_service.h"
#include "core/platform/systemd_timer_scheduler.h"
#include "core/platform/windows_task_scheduler.h"
#include "core/util/app_exception.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QXmlStreamReader>
#include <QtTest>

using namespace kestrune;

namespace {
// The service is declared last because members are initialised in declaration order and it is
// built from the three before it. The clock starts at noon UTC on 10 March 2026.
struct Fixture {
    std::shared_ptr<test::FakeNotificationScheduler> scheduler = std::make_shared<test::FakeNotificationScheduler>();
    std::shared_ptr<test::FakeTimeZoneSource> zones = std::make_shared<test::FakeTimeZoneSource>();
    std::shared_ptr<test::FakeClock> clock =
        std::make_shared<test::FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()));
    NotificationService service{scheduler, zones, clock};
};
} // namespace

class TestNotificationService : public QObject {
    Q_OBJECT

private slots:
    void schedulesOnlyWhileTheReminderIsAhead_data();
    void schedulesOnlyWhileTheReminderIsAhead();
    void localZoneFromThePlatformName_data();
    void localZoneFromThePlatformName();
    void failedInitIsNotRetriedAndSchedulingIsLogged();
    void schedulerFailureIsLoggedNotThrown();
    void windowsTaskStartsTheProgramAtLocalTime();
    void windowsTaskRefusalIsAFailure();
    void systemdTimerIsPersistent();
    void systemdFailuresAreErrors_data();
    void systemdFailuresAreErrors();
    void hangingToolIsCutOff();
};

void TestNotificationService::schedulesOnlyWhileTheReminderIsAhead_data()
{
    QTest::addColumn<int>("hoursAgo");
    QTest::addColumn<bool>("scheduled");
    QTest::newRow("71 h ago: one hour ahead") << 71 << true;
    // The limit is inclusive: a reminder due at this very moment is still scheduled, and one an
    // hour late is dropped.
    QTest::newRow("72 h ago: exactly now") << 72 << true;
    QTest::newRow("73 h ago: already past") << 73 << false;
}

void TestNotificationService::schedulesOnlyWhileTheReminderIsAhead()
{
    QFETCH(int, hoursAgo);
    QFETCH(bool, scheduled);
    Fixture f;
    f.zones->name = "Europe/Berlin";
    const QDateTime first = f.clock->nowUtc().addSecs(-hoursAgo * 3600);
    // init() has not been called here. Scheduling performs it, which is how the zone set above
    // reaches the notification.
    QCOMPARE(test::waitFor(f.service.scheduleDayThreeReminder(first)), scheduled);
    QCOMPARE(f.scheduler->scheduled.size(), scheduled ? 1 : 0);
    if (!scheduled)
        return;
    const ScheduledNotification& n = f.scheduler->scheduled.first();
    QCOMPARE(n.when.toUTC(), first.addSecs(72 * 3600));
    // Checked apart from the instant, because comparing two QDateTime values looks at the moment
    // in time and not at the zone.
    QCOMPARE(n.when.timeZone().id(), QByteArray("Europe/Berlin"));
    QVERIFY(!n.title.isEmpty());
    QVERIFY(!n.body.isEmpty());
}

void TestNotificationService::localZoneFromThePlatformName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("nameFails");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("known IANA name") << QByteArray("America/Los_Angeles") << false << QByteArray("America/Los_Angeles");
    // A name that cannot be read and a name that no zone matches both end in UTC, so a reminder
    // can still be scheduled.
    QTest::newRow("platform gives no name") << QByteArray() << true << QByteArray("UTC");
    QTest::newRow("unknown name") << QByteArray("Mars/Olympus_Mons") << false << QByteArray("UTC");
}

void TestNotificationService::localZoneFromThePlatformName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, nameFails);
    QFETCH(QByteArray, expected);
    Fixture f;
    f.zones->name = name;
    f.zones->failName = nameFails;
    test::waitFor(f.service.init());
    QVERIFY(f.service.isInitialized());
    QVERIFY(f.service.localZone());
    QCOMPARE(f.service.localZone()->id(), expected);

    // The reminder is an absolute instant whatever the zone.
    const QDateTime first = f.clock->nowUtc().addSecs(-3600);
    test::waitFor(f.service.scheduleDayThreeReminder(first));
    QCOMPARE(f.scheduler->scheduled.size(), 1);
    QCOMPARE(f.scheduler->scheduled.first().when.toUTC(), first.addSecs(NotificationService::reminderDelaySeconds));
}

void TestNotificationService::failedInitIsNotRetriedAndSchedulingIsLogged()
{
    Fixture f;
    f.zones->failLoad = true;
    test::MessageCapture log;
    test::waitFor(f.service.initSafe());
    // A failed init still counts as done. That is why it is not repeated, and why the scheduling
    // below fails for want of a zone.
    QVERIFY(f.service.isInitialized());
    QVERIFY(log.contains(QStringLiteral("NotificationService.init skipped: Bad state: no zone database\n")));
    QCOMPARE(f.zones->loadCalls, 1);

    test::waitFor(f.service.scheduleDayThreeReminder(f.clock->nowUtc()));
    QCOMPARE(f.zones->loadCalls, 1); // init is not run again
    // Zones are loaded before the scheduler is initialised, so the failed load stopped init before
    // it got there.
    QCOMPARE(f.scheduler->initializeCalls, 0);
    QVERIFY(f.scheduler->scheduled.isEmpty());
    QVERIFY(log.contains(QStringLiteral("scheduleDayThreeReminder failed: Bad state: The local time zone was never set.\n")));
}

void TestNotificationService::schedulerFailureIsLoggedNotThrown()
{
    Fixture f;
    f.scheduler->failSchedule = true;
    test::MessageCapture log;
    // The failure shows as a false result and a log line, while init itself went through.
    QVERIFY(!test::waitFor(f.service.scheduleDayThreeReminder(f.clock->nowUtc())));
    QVERIFY(f.service.isInitialized());
    QCOMPARE(f.scheduler->initializeCalls, 1);
    QVERIFY(log.contains(QStringLiteral("scheduleDayThreeReminder failed: Bad state: zoned scheduling unsupported\n")));
}

namespace {
ScheduledNotification sample()
{
    ScheduledNotification n;
    n.id = 3;
    n.title = QStringLiteral("Back to it: 100%");
    // Quotes, a dollar sign, backticks, an ampersand and a backslash, each with a meaning to a
    // shell, to systemd or to XML. Together with the percent sign in the title they show whether
    // the text arrives unchanged.
    n.body = QStringLiteral("Say \"$(touch pwned)\"; it's `time` & $HOME \\ more");
    // 09:30:05 UTC is 18:30:05 in Tokyo, nine hours ahead, which is the time the timer file must
    // name.
    n.when = QDateTime(QDate(2026, 3, 13), QTime(9, 30, 5), QTimeZone::utc()).toTimeZone(QTimeZone("Asia/Tokyo"));
    return n;
}

QString readText(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string, which the comparisons with full unit
    // texts reject.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text of each innermost element of a task definition, by element name.
QMap<QString, QString> taskElements(const QByteArray& utf16)
{
    QMap<QString, QString> out;
    QXmlStreamReader xml(utf16);
    QString open;
    QString text;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Each start tag resets the text, so what a parent held before its child is dropped.
            open = xml.name().toString();
            text.clear();
        } else if (token == QXmlStreamReader::Characters) {
            // Appended, because the reader may deliver the text of one element in several pieces.
            text += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            // In <a><b>x</b></a> the end of b matches and stores x. The name is then cleared, so
            // the end of a matches nothing and a gets no entry. A name that occurs twice keeps its
            // last text.
            if (xml.name() == open)
                out.insert(open, text.trimmed());
            open.clear();
        }
    }
    // A parse error is returned under a key of its own, which the caller compares with an empty
    // string before it trusts the other values.
    if (xml.hasError())
        out.insert(QStringLiteral("error"), xml.errorString());
    return out;
}

// A Windows task scheduler whose schtasks is a stand-in that keeps the task file it is given.
struct TaskSchedulerSetup {
    test::StandInTools tools;
    QTemporaryDir work;
    // The space and the ampersand are there on purpose: the ampersand must be escaped in the XML,
    // and the path must come back whole when parsed.
    QString program = QStringLiteral("/opt/Kestrune & Co/kestrune");

    explicit TaskSchedulerSetup(int exitCode = 0)
    {
        // $5 is the path after /XML in the arguments /Create /TN name /XML path /F, so a change in
        // their order breaks the copy. The copy is needed because the scheduler deletes its file
        // after the call. The error text is printed with exit code 0 too, so success has to be
        // judged by the exit code.
        tools.add(QStringLiteral("schtasks"), QStringLiteral("/bin/cp \"$5\" '%1'\necho 'Access is denied.' >&2\nexit %2")
                                                  .arg(tools.filePath(QStringLiteral("task.xml")))
                                                  .arg(exitCode));
    }
    std::shared_ptr<WindowsTaskScheduler> scheduler()
    {
        return std::make_shared<WindowsTaskScheduler>(std::make_shared<SystemProcessRunner>(), program, work.path());
    }
    QByteArray taskFile() const
    {
        QFile file(tools.filePath(QStringLiteral("task.xml")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};
} // namespace

void TestNotificationService::windowsTaskStartsTheProgramAtLocalTime()
{
    // Through the service: the first study instant plus 72 hours, as wall-clock time in the
    // learner's zone, and the program itself with --remind.
    TaskSchedulerSetup setup;
    Fixture f;
    f.zones->name = "Asia/Kathmandu"; // +05:45
    // Uses the fixture's zones and clock but not its service, which is bound to the fake
    // scheduler.
    NotificationService service(setup.scheduler(), f.zones, f.clock);
    const QDateTime first(QDate(2026, 3, 10), QTime(9, 30, 5), QTimeZone::utc());
    QVERIFY(test::waitFor(service.scheduleDayThreeReminder(first)));

    const QString taskPath = setup.work.filePath(QStringLiteral("kestrune-reminder-3.xml"));
    QCOMPARE(setup.tools.runs(QStringLiteral("schtasks")),
             (QList<QStringList>{{"/Create", "/TN", "Kestrune practice reminder", "/XML", taskPath, "/F"}}));
    QVERIFY(!QFile::exists(taskPath)); // read by schtasks, then removed

    const QByteArray task = setup.taskFile();
    // The length is given because the literal contains zero bytes, at the first of which a plain C
    // string would end. Eight bytes are the mark and three little-endian characters.
    QVERIFY(task.startsWith(QByteArray("\xFF\xFE<\0?\0x\0", 8))); // UTF-16 with its byte-order mark
    const auto elements = taskElements(task);
    QCOMPARE(elements.value(QStringLiteral("error")), QString());
    // 72 hours after 10 March 09:30:05 UTC is 13 March 09:30:05 UTC, and 5:45 more makes 15:15:05.
    // No offset is written, so the value is wall-clock time.
    QCOMPARE(elements.value(QStringLiteral("StartBoundary")), QStringLiteral("2026-03-13T15:15:05"));
    QCOMPARE(elements.value(QStringLiteral("Command")), setup.program);
    QCOMPARE(elements.value(QStringLiteral("Arguments")), QStringLiteral("--remind"));
    QCOMPARE(elements.value(QStringLiteral("StartWhenAvailable")), QStringLiteral("true"));
    QCOMPARE(elements.value(QStringLiteral("LogonType")), QStringLiteral("InteractiveToken"));
}

void TestNotificationService::windowsTaskRefusalIsAFailure()
{
    TaskSchedulerSetup setup(1);
    Fixture f;
    NotificationService service(setup.scheduler(), f.zones, f.clock);
    test::MessageCapture log;
    QVERIFY(!test::waitFor(service.scheduleDayThreeReminder(f.clock->nowUtc())));
    // The tool's own error output is carried into the log line after the exit code.
    QVERIFY(log.contains(QStringLiteral("scheduleDayThreeReminder failed: Bad state: schtasks failed with exit code 1: Access is denied.")));
    // The task file is removed after a refusal as well as after a success.
    QVERIFY(!QFile::exists(setup.work.filePath(QStringLiteral("kestrune-reminder-3.xml"))));
}

void TestNotificationService::systemdTimerIsPersistent()
{
    test::StandInTools tools;
    tools.add(QStringLiteral("systemctl"));
    tools.add(QStringLiteral("notify-send"));
    QTemporaryDir units;
    // The systemd/user folder does not exist yet, so the scheduler has to create it.
    SystemdTimerScheduler scheduler(std::make_shared<SystemProcessRunner>(), units.filePath(QStringLiteral("systemd/user")));
    test::waitFor(scheduler.scheduleOnce(sample()));

    // The order matters: systemd must reload its units before it can enable a timer whose file has
    // only just been written.
    QCOMPARE(tools.runs(QStringLiteral("systemctl")),
             (QList<QStringList>{{"--user", "daemon-reload"}, {"--user", "enable", "--now", "kestrune-reminder-3.timer"}}));
    const QString timer = readText(units.filePath(QStringLiteral("systemd/user/kestrune-reminder-3.timer")));
    QCOMPARE(timer, QStringLiteral("[Unit]\nDescription=Kestrune practice reminder\n\n"
                                   "[Timer]\nOnCalendar=2026-03-13 18:30:05 Asia/Tokyo\nAccuracySec=1s\nPersistent=true\n\n"
                                   "[Install]\nWantedBy=timers.target\n"));
    // Every word quoted; systemd's own expansions of %, $ and backslashes are escaped.
    const QString service = readText(units.filePath(QStringLiteral("systemd/user/kestrune-reminder-3.service")));
    // In the expected text % is doubled to %%, $ to $$ and a backslash to two, and each quote gets
    // a backslash before it. The command is named by its full path.
    QCOMPARE(service, QStringLiteral("[Unit]\nDescription=Kestrune practice reminder\n\n[Service]\nType=oneshot\n"
                                     "ExecStart=\"%1\" \"--app-name=Kestrune\" \"Back to it: 100%%\" "
                                     "\"Say \\\"$$(touch pwned)\\\"; it's `time` & $$HOME \\\\ more\"\n")
                          .arg(tools.filePath(QStringLiteral("notify-send"))));
    // Had a shell run the body, its touch command would have left this file in the working
    // directory.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void TestNotificationService::systemdFailuresAreErrors_data()
{
    QTest::addColumn<QString>("systemctlBody"); // empty: no systemctl at all
    QTest::addColumn<bool>("withNotifySend");
    QTest::addColumn<QString>("message");
    // daemon-reload is the first systemctl call, so a tool that fails each time is reported under
    // that command.
    QTest::newRow("systemctl fails") << "echo 'unit busy' >&2; exit 1" << true
                                     << "systemctl --user daemon-reload failed with exit code 1: unit busy";
    QTest::newRow("notify-send missing") << "exit 0" << false << "notify-send was not found";
    QTest::newRow("no systemd") << "" << true << "systemctl was not found";
}

void TestNotificationService::systemdFailuresAreErrors()
{
    QFETCH(QString, systemctlBody);
    QFETCH(bool, withNotifySend);
    QFETCH(QString, message);
    test::StandInTools tools;
    // Left out altogether when the body is empty, so the lookup itself has to fail and not the
    // run.
    if (!systemctlBody.isEmpty())
        tools.add(QStringLiteral("systemctl"), systemctlBody);
    if (withNotifySend)
        tools.add(QStringLiteral("notify-send"));
    QTemporaryDir units;
    SystemdTimerScheduler scheduler(std::make_shared<SystemProcessRunner>(), units.path());
    try {
        test::waitFor(scheduler.scheduleOnce(sample()));
        QFAIL("scheduling succeeded");
    } catch (const StateError& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

void TestNotificationService::hangingToolIsCutOff()
{
    // A scheduler that never answers must not keep the first scored session waiting.
    test::StandInTools tools;
    // exec replaces the shell with sleep, so ending the started process ends the sleep too and no
    // child stays behind.
    tools.add(QStringLiteral("schtasks"), QStringLiteral("exec /bin/sleep 30"));
    SystemProcessRunner runner;
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(ProcessTimeoutError,
                             test::waitFor(runner.runWithin(QStringLiteral("schtasks"), {}, std::chrono::milliseconds(300))));
    // The limit is 300 ms, but the bound is loose so that a slow machine does not fail the test.
    // It need only be clearly below the 30 s the tool would take.
    QVERIFY(clock.elapsed() < 20000); // well before the tool's 30 s
}

QTEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notification_service.moc"
