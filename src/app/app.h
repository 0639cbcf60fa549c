#pragma once

#include <QApplication>
#include <QCoroTask>
#include <QMainWindow>

#include <chrono>

namespace kestrune {

class AppContainer;

// The Qt application object. An exception that escapes an event handler is written to the
// console and the program goes on.
class KestruneApplication : public QApplication {
public:
    KestruneApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The root view: the main window titled "Kestrune", in English (United States), with the
// light theme, showing the router's top page. Closed while a take is being scored, it says
// so and closes once the attempt is kept (or the wait has passed the scoring limit).
class KestruneApp : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Kestrune");
    static inline const QString savingBeforeCloseText =
        QStringLiteral("Saving your take… Kestrune closes as soon as it is kept.");

    explicit KestruneApp(AppContainer& container, QWidget* parent = nullptr);

    // Applies the theme to the whole application; done once before the first window shows.
    static void applyTheme(QApplication& application);

    static inline const QString startAfreshLabel = QStringLiteral("Start with a new data file");
    static inline const QString closeProgramLabel = QStringLiteral("Close Kestrune");
    static constexpr int dataNoticeMs = 12000;

    // The longest a close waits for unfinished work.
    void setCloseWaitLimit(std::chrono::milliseconds limit) { _closeWaitLimit = limit; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<void> _closeWhenIdle();
    // An unreadable data file is told about at once, with the way out it allows.
    QCoro::Task<void> _checkDataFile();

    AppContainer& _container;
    std::chrono::milliseconds _closeWaitLimit;
    bool _waitingToClose = false;
    bool _workDone = false;
};

} // namespace kestrune
