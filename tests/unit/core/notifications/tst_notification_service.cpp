#include "core/notifications/notification_service.h"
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

QTEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notification_service.moc"
