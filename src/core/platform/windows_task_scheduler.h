#pragma once

#include "core/platform/notification_scheduler.h"
#include "core/platform/process_runner.h"

#include <chrono>
#include <memory>

namespace kestrune {

// A one-time task of the Windows Task Scheduler that starts this program with `--remind` at
// the notification's time; that run shows the reminder and exits. The task is described in
// the scheduler's XML form and registered with schtasks, so the time carries seconds and no
// date format of the user's locale is involved.
class WindowsTaskScheduler final : public NotificationScheduler {
public:
    static inline const QString taskName = QStringLiteral("Kestrune practice reminder");
    static inline const QString remindArgument = QStringLiteral("--remind");
    static constexpr std::chrono::milliseconds timeLimit{15000};

    // programPath is the program the task starts; the task file is written to workDir and
    // removed once schtasks has read it.
    WindowsTaskScheduler(std::shared_ptr<ProcessRunner> processes, QString programPath, QString workDir);

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> scheduleOnce(ScheduledNotification notification) override;

    // The task's definition: a time trigger at the notification's wall-clock time in its zone.
    static QString taskXml(const ScheduledNotification& notification, const QString& programPath);

private:
    std::shared_ptr<ProcessRunner> _processes;
    QString _programPath;
    QString _workDir;
};

} // namespace kestrune
