#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>

namespace kestrune {

// One notification shown once at a zoned date-time.
struct ScheduledNotification {
    int id = 0;
    QString title;
    QString body;
    QDateTime when; // carries its time zone
    QString channelId;
    QString channelName;
};

// The operating system's local-notification scheduler. Both calls may fail.
class NotificationScheduler {
public:
    virtual ~NotificationScheduler() = default;
    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<void> scheduleOnce(ScheduledNotification notification) = 0;
};

// The scheduler of the platform this program runs on.
std::shared_ptr<NotificationScheduler> createSystemNotificationScheduler();

} // namespace kestrune
