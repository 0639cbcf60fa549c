/*
 * Works out when the reminder is due and hands it to the platform's scheduler. A request first
 * awaits initSafe, which runs init and turns its failure into a log line; init settles the local
 * zone and then prepares the scheduler. The due time is computed in UTC, so the zone changes only
 * how that instant is expressed.
 */
#include "core/notifications/notification_service.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/util/error_text.h"

namespace kestrune {

NotificationService& NotificationService::instance()
{
    static NotificationService service(createSystemNotificationScheduler(), std::make_shared<QtTimeZoneSource>(),
                                       std::make_shared<SystemClock>());
    return service;
}

NotificationService::NotificationService(std::shared_ptr<NotificationScheduler> scheduler,
                                         std::shared_ptr<TimeZoneSource> timeZones, std::shared_ptr<Clock> clock)
    : _scheduler(std::move(scheduler)), _timeZones(std::move(timeZones)), _clock(std::move(clock))
{
}

QCoro::Task<void> NotificationService::init()
{
    if (_initialized)
        co_return;
    const QList<QByteArray> zoneIds = _timeZones->loadZoneIds();

    // UTC stays in place when the local name cannot be read, is not among the loaded ids or gives
    // an invalid zone.
    QTimeZone local = QTimeZone::utc();
    try {
        const QByteArray name = _timeZones->localZoneName();
        if (zoneIds.contains(name)) {
            QTimeZone found(name);
            if (found.isValid())
                local = found;
        }
    } catch (...) {
        // An unreadable name leaves UTC: the reminder is an absolute instant anyway.
    }
    // Stored before the scheduler is awaited: if initialize() fails, the zone is still set and a
    // later request still reaches scheduleOnce.
    _localZone = local;

    co_await _scheduler->initialize();
    _initialized = true;
}

QCoro::Task<void> NotificationService::initSafe()
{
    auto initialized = co_await settle(init());
    if (initialized.ok())
        co_return;
    logFailure(QStringLiteral("NotificationService.init skipped: "), initialized.failure);
    // Counts a failed init as done, so later calls return at once instead of trying again. If
    // loading the zone ids was what failed, _localZone stays empty and scheduleDayThreeReminder
    // returns false through its own catch.
    _initialized = true;
}

QString NotificationService::reminderTitle()
{
    return QStringLiteral("Time for a shadowing session");
}

QString NotificationService::reminderBody()
{
    return QStringLiteral("Three days ago you shadowed your first sentences. "
                          "Come back for a few minutes and hear how far you have come.");
}

QCoro::Task<bool> NotificationService::scheduleDayThreeReminder(QDateTime firstStudyUtc)
{
    co_await initSafe();
    // A first study on 1 May at 10:00 UTC gives 4 May at 10:00 UTC. A reminder due exactly now is
    // still requested; only an earlier one is refused.
    const QDateTime reminderUtc = firstStudyUtc.toUTC().addSecs(reminderDelaySeconds);
    if (reminderUtc < _clock->nowUtc())
        co_return false;
    // No co_return inside the try block: GCC 12 mis-destroys locals there.
    bool accepted = false;
    try {
        if (!_localZone)
            throw StateError(QStringLiteral("The local time zone was never set."));

        ScheduledNotification notification;
        notification.id = reminderId;
        notification.title = reminderTitle();
        notification.body = reminderBody();
        notification.when = reminderUtc.toTimeZone(*_localZone);
        notification.channelId = QStringLiteral("kestrune_reminders");
        notification.channelName = QStringLiteral("Practice reminders");
        co_await _scheduler->scheduleOnce(std::move(notification));
        accepted = true;
    } catch (...) {
        logFailure(QStringLiteral("scheduleDayThreeReminder failed: "), std::current_exception());
    }
    co_return accepted;
}

} // namespace kestrune
