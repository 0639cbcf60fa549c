#pragma once

#include "core/platform/notification_scheduler.h"
#include "core/platform/process_runner.h"

#include <chrono>
#include <memory>

namespace kestrune {

// A persistent systemd user timer that runs notify-send at the notification's time. Its unit
// files live in the user's unit folder and the timer is enabled, so it is back after a
// restart, and a time missed while the machine was off fires at the next start.
class SystemdTimerScheduler final : public NotificationScheduler {
public:
    static constexpr std::chrono::milliseconds timeLimit{15000};

    // unitDir is the user's systemd unit folder (~/.config/systemd/user).
    SystemdTimerScheduler(std::shared_ptr<ProcessRunner> processes, QString unitDir);

    // The user unit folder of this account.
    static QString userUnitDir();
    // The unit name (without suffix) of a notification: one per identifier, so a repeated
    // request replaces the earlier timer.
    static QString unitName(const ScheduledNotification& notification);
    // One word of an ExecStart line, quoted so that systemd passes it on unchanged.
    static QString execWord(const QString& word);

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> scheduleOnce(ScheduledNotification notification) override;

private:
    // Writes the service and timer units; gives the timer's unit name.
    QString _writeUnits(const ScheduledNotification& notification) const;
    QCoro::Task<void> _systemctl(QStringList arguments);

    std::shared_ptr<ProcessRunner> _processes;
    QString _unitDir;
};

} // namespace kestrune
