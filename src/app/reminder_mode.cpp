/*
 * Runs the program as one tray notification and turns the outcome into the exit code.
 * runReminderMode creates the application and enters the event loop, where a zero timer starts a
 * coroutine. That coroutine awaits showReminder, which posts the message through the notifier it
 * is given and waits out the display time. The notifier and the lambda live on runReminderMode's
 * stack, so they must outlast the loop.
 */
#include "app/reminder_mode.h"

#include "app/app.h"
#include "core/notifications/notification_service.h"
#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "ui/material_icons.h"

#include <QApplication>
#include <QCoroTimer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace kestrune {

TrayNotifier::TrayNotifier() : _icon(std::make_unique<QSystemTrayIcon>())
{
    _icon->setIcon(icons::icon(QStringLiteral("record_voice_over"), AppTheme::light().colors.primary));
    _icon->setToolTip(KestruneApp::title);
}

// Defined here because the header only forward-declares QSystemTrayIcon, and unique_ptr needs the
// complete type to delete it.
TrayNotifier::~TrayNotifier() = default;

bool TrayNotifier::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void TrayNotifier::show(const QString& title, const QString& body, std::chrono::milliseconds duration)
{
    // Qt drops a message from an icon that is not visible, so the icon comes first.
    _icon->show();
    _icon->showMessage(title, body, QSystemTrayIcon::Information, int(duration.count()));
}

QCoro::Task<int> showReminder(DesktopNotifier& notifier, std::chrono::milliseconds shownFor)
{
    if (!notifier.isAvailable()) {
        std::fprintf(stderr, "Reminder not shown: this desktop offers no notification area.\n");
        co_return 1;
    }
    notifier.show(NotificationService::reminderTitle(), NotificationService::reminderBody(), shownFor);
    // The notification belongs to our tray icon: it stays while the icon does.
    co_await sleepAtLeast(shownFor);
    co_return 0;
}

int runReminderMode(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(KestruneApp::title);
    QApplication::setOrganizationName(KestruneApp::title);
    QApplication::setQuitOnLastWindowClosed(false);
    TrayNotifier notifier;
    auto run = [&notifier]() -> QCoro::Task<void> {
        const int code = co_await showReminder(notifier, reminderShownFor);
        QCoreApplication::exit(code);
    };
    // Started from the event loop, so that its exit ends the loop even when it is immediate.
    QTimer::singleShot(0, &application, [&run] { runDetached(run(), QStringLiteral("Reminder")); });
    return application.exec();
}

} // namespace kestrune
