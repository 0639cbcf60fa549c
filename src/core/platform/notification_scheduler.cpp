#include "core/platform/notification_scheduler.h"

#include "core/util/app_exception.h"

#include <QCoroProcess>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

namespace kestrune {

namespace {

#if defined(Q_OS_WIN)

// The Windows desktop offers initialisation but no scheduling at a zoned time.
class WindowsNotificationScheduler final : public NotificationScheduler {
public:
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<void> scheduleOnce(ScheduledNotification) override
    {
        throw StateError(QStringLiteral("Notifications at a zoned time are not supported on the Windows desktop."));
        co_return;
    }
};

#else

// A transient systemd user timer that runs notify-send at the given time. It belongs to the
// user's service manager, so it fires even when the program is not running.
class SystemdNotificationScheduler final : public NotificationScheduler {
public:
    QCoro::Task<void> initialize() override { co_return; }

    QCoro::Task<void> scheduleOnce(ScheduledNotification n) override
    {
        const QString systemdRun = QStandardPaths::findExecutable(QStringLiteral("systemd-run"));
        const QString notifySend = QStandardPaths::findExecutable(QStringLiteral("notify-send"));
        if (systemdRun.isEmpty() || notifySend.isEmpty())
            throw StateError(QStringLiteral("Scheduling a reminder needs systemd-run and notify-send, and %1 was not found.")
                                 .arg(systemdRun.isEmpty() ? QStringLiteral("systemd-run") : QStringLiteral("notify-send")));

        // systemd reads the zone name after the time, so the instant keeps its meaning.
        const QString calendar = n.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + QString::fromUtf8(n.when.timeZone().id());
        const QString unit = QStringLiteral("kestrune-reminder-%1-%2").arg(n.id).arg(n.when.toSecsSinceEpoch());
        const QStringList arguments{
            QStringLiteral("--user"),
            QStringLiteral("--unit=") + unit,
            QStringLiteral("--description=Kestrune practice reminder"),
            QStringLiteral("--on-calendar=") + calendar,
            QStringLiteral("--timer-property=AccuracySec=1s"),
            QStringLiteral("--"),
            notifySend,
            QStringLiteral("--app-name=Kestrune"),
            n.title,
            n.body,
        };

        QProcess process;
        auto coProcess = qCoro(process);
        const bool started = co_await coProcess.start(systemdRun, arguments);
        if (!started)
            throw StateError(QStringLiteral("systemd-run could not be started: %1").arg(process.errorString()));
        co_await coProcess.waitForFinished(15000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            throw StateError(QStringLiteral("systemd-run did not finish in time."));
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            const QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            throw StateError(QStringLiteral("systemd-run failed with exit code %1: %2").arg(process.exitCode()).arg(detail));
        }
    }
};

#endif

} // namespace

std::shared_ptr<NotificationScheduler> createSystemNotificationScheduler()
{
#if defined(Q_OS_WIN)
    return std::make_shared<WindowsNotificationScheduler>();
#else
    return std::make_shared<SystemdNotificationScheduler>();
#endif
}

} // namespace kestrune
