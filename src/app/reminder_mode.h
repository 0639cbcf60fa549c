#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

class QSystemTrayIcon;

namespace kestrune {

// Puts one notification on the desktop.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual bool isAvailable() const = 0;
    virtual void show(const QString& title, const QString& body, std::chrono::milliseconds duration) = 0;
};

// The notification balloon of a tray icon: a toast on Windows, the notification server elsewhere.
class TrayNotifier final : public DesktopNotifier {
public:
    TrayNotifier();
    ~TrayNotifier() override;
    bool isAvailable() const override;
    void show(const QString& title, const QString& body, std::chrono::milliseconds duration) override;

private:
    std::unique_ptr<QSystemTrayIcon> _icon;
};

// How long the reminder run stays to keep its notification up.
inline constexpr std::chrono::milliseconds reminderShownFor{10000};

// The scheduled reminder's run of the program: shows the day-three reminder, keeps it up for
// shownFor and gives the exit code. It opens no window and touches no data.
QCoro::Task<int> showReminder(DesktopNotifier& notifier, std::chrono::milliseconds shownFor);

// The whole `--remind` run, from the toolkit's start to the exit code.
int runReminderMode(int argc, char* argv[]);

} // namespace kestrune
