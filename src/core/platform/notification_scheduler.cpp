/*
 * Chooses the reminder scheduler when the program is compiled, Windows tasks or systemd user
 * timers, and gives it a process runner made for it.
 */
#include "core/platform/notification_scheduler.h"

#include "core/platform/process_runner.h"
#include "core/platform/systemd_timer_scheduler.h"
#include "core/platform/windows_task_scheduler.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrune {

std::shared_ptr<NotificationScheduler> createSystemNotificationScheduler()
{
    auto processes = std::make_shared<SystemProcessRunner>();
#if defined(Q_OS_WIN)
    return std::make_shared<WindowsTaskScheduler>(processes, QCoreApplication::applicationFilePath(), QDir::tempPath());
#else
    // Every build not made for Windows takes this branch.
    return std::make_shared<SystemdTimerScheduler>(processes, SystemdTimerScheduler::userUnitDir());
#endif
}

} // namespace kestrune
