#pragma once

#include "core/platform/clock.h"
#include "core/platform/notification_scheduler.h"
#include "core/platform/time_zone_source.h"

#include <QCoroTask>
#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace kestrune {

// Asks the operating system for one reminder three days after the first scored session.
// Never stands in the way of the rest of the program: failures are logged and forgotten.
class NotificationService {
public:
    static constexpr qint64 reminderDelaySeconds = 259200; // 72 hours
    static constexpr int reminderId = 3;

    // The one service of the application, on the platform's scheduler and time zones.
    static NotificationService& instance();

    NotificationService(std::shared_ptr<NotificationScheduler> scheduler,
                        std::shared_ptr<TimeZoneSource> timeZones, std::shared_ptr<Clock> clock);

    // Prepares time zones and the scheduler once; may fail.
    QCoro::Task<void> init();
    // init() that never fails: on failure it logs and gives up for good.
    QCoro::Task<void> initSafe();
    // Requests the reminder for 72 hours after the given instant; never fails. True when the
    // platform accepted it; false when it failed or the reminder time has already passed.
    QCoro::Task<bool> scheduleDayThreeReminder(QDateTime firstStudyUtc);

    // What the reminder says, wherever it is shown.
    static QString reminderTitle();
    static QString reminderBody();

    bool isInitialized() const { return _initialized; }
    // The zone that init settled on; absent until init got that far.
    std::optional<QTimeZone> localZone() const { return _localZone; }

private:
    std::shared_ptr<NotificationScheduler> _scheduler;
    std::shared_ptr<TimeZoneSource> _timeZones;
    std::shared_ptr<Clock> _clock;
    bool _initialized = false;
    std::optional<QTimeZone> _localZone;
};

} // namespace kestrune
