#include "core/notifications/notification_service.h"
#include "core/util/app_exception.h"
#include "support/test_support.h"

#include <QtTest>

using namespace kestrune;

namespace {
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
#if defined(Q_OS_LINUX)
    void systemdTimerGetsArgumentsWithoutAShell();
    void systemdFailuresAreErrors_data();
    void systemdFailuresAreErrors();
#endif
};

void TestNotificationService::schedulesOnlyWhileTheReminderIsAhead_data()
{
    QTest::addColumn<int>("hoursAgo");
    QTest::addColumn<bool>("scheduled");
    QTest::newRow("71 h ago: one hour ahead") << 71 << true;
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
    test::waitFor(f.service.scheduleDayThreeReminder(first));
    QCOMPARE(f.scheduler->scheduled.size(), scheduled ? 1 : 0);
    if (!scheduled)
        return;
    const ScheduledNotification& n = f.scheduler->scheduled.first();
    QCOMPARE(n.when.toUTC(), first.addSecs(72 * 3600));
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
    QVERIFY(f.service.isInitialized());
    QVERIFY(log.contains(QStringLiteral("NotificationService.init skipped: Bad state: no zone database\n")));
    QCOMPARE(f.zones->loadCalls, 1);

    test::waitFor(f.service.scheduleDayThreeReminder(f.clock->nowUtc()));
    QCOMPARE(f.zones->loadCalls, 1); // init is not run again
    QCOMPARE(f.scheduler->initializeCalls, 0);
    QVERIFY(f.scheduler->scheduled.isEmpty());
    QVERIFY(log.contains(QStringLiteral("scheduleDayThreeReminder failed: Bad state: The local time zone was never set.\n")));
}

void TestNotificationService::schedulerFailureIsLoggedNotThrown()
{
    Fixture f;
    f.scheduler->failSchedule = true;
    test::MessageCapture log;
    test::waitFor(f.service.scheduleDayThreeReminder(f.clock->nowUtc()));
    QVERIFY(f.service.isInitialized());
    QCOMPARE(f.scheduler->initializeCalls, 1);
    QVERIFY(log.contains(QStringLiteral("scheduleDayThreeReminder failed: Bad state: zoned scheduling unsupported\n")));
}

#if defined(Q_OS_LINUX)
namespace {
// Stand-ins for systemd-run and notify-send on a private PATH: the first records its
// arguments one per line and exits with the code the test chose.
struct FakeTools {
    QTemporaryDir dir;
    QByteArray oldPath = qgetenv("PATH");

    FakeTools(int exitCode, bool withNotifySend = true)
    {
        writeTool(QStringLiteral("systemd-run"),
                  QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\necho 'unit busy' >&2\nexit %2\n")
                      .arg(dir.filePath(QStringLiteral("args")))
                      .arg(exitCode));
        if (withNotifySend)
            writeTool(QStringLiteral("notify-send"), QStringLiteral("#!/bin/sh\nexit 0\n"));
        qputenv("PATH", dir.path().toUtf8());
    }
    ~FakeTools() { qputenv("PATH", oldPath); }

    void writeTool(const QString& name, const QString& script)
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QStringList arguments() const
    {
        QFile file(dir.filePath(QStringLiteral("args")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }
};

ScheduledNotification sample()
{
    ScheduledNotification n;
    n.id = 3;
    n.title = QStringLiteral("Back to it");
    n.body = QStringLiteral("Say \"$(touch pwned)\"; it's `time` & more");
    n.when = QDateTime(QDate(2026, 3, 13), QTime(9, 30, 5), QTimeZone::utc()).toTimeZone(QTimeZone("Asia/Tokyo"));
    return n;
}
} // namespace

void TestNotificationService::systemdTimerGetsArgumentsWithoutAShell()
{
    FakeTools tools(0);
    auto scheduler = createSystemNotificationScheduler();
    test::waitFor(scheduler->initialize());
    test::waitFor(scheduler->scheduleOnce(sample()));
    const QStringList args = tools.arguments();
    QVERIFY(args.contains(QStringLiteral("--user")));
    QVERIFY(args.contains(QStringLiteral("--on-calendar=2026-03-13 18:30:05 Asia/Tokyo")));
    const qsizetype command = args.indexOf(QStringLiteral("--"));
    QVERIFY(command > 0);
    QCOMPARE(args.mid(command + 1),
             (QStringList{tools.dir.filePath(QStringLiteral("notify-send")), QStringLiteral("--app-name=Kestrune"),
                          QStringLiteral("Back to it"), sample().body}));
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void TestNotificationService::systemdFailuresAreErrors_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("withNotifySend");
    QTest::addColumn<QString>("message");
    QTest::newRow("systemd-run fails") << 1 << true << "systemd-run failed with exit code 1: unit busy";
    QTest::newRow("notify-send missing") << 0 << false << "notify-send was not found";
}

void TestNotificationService::systemdFailuresAreErrors()
{
    QFETCH(int, exitCode);
    QFETCH(bool, withNotifySend);
    QFETCH(QString, message);
    FakeTools tools(exitCode, withNotifySend);
    auto scheduler = createSystemNotificationScheduler();
    try {
        test::waitFor(scheduler->scheduleOnce(sample()));
        QFAIL("scheduling succeeded");
    } catch (const StateError& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}
#endif

QTEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notification_service.moc"
