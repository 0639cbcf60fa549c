#include "app/app.h"
#include "app/app_container.h"
#include "app/frame_report.h"
#include "app/local_server_supervisor.h"
#include "app/single_instance.h"
#include "app/reminder_mode.h"
#include "data/api/backend_client.h"
#include "core/notifications/notification_service.h"
#include "core/platform/paths.h"
#include "core/platform/termination_signals.h"
#include "core/platform/windows_task_scheduler.h"
#include "core/util/async.h"
#include "core/util/error_reporter.h"
#include "ui/after_first_frame.h"
#include "ui/router/router.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace kestrune;

namespace {

// "--check-local-server": brings the local backend up as the program would, says how it went
// and stops a server it started. Installers and tests use it; it opens no window.
int checkLocalServer(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(KestruneApp::title);
    QCoreApplication::setOrganizationName(KestruneApp::title);
    LocalServerSupervisor supervisor(BackendClient::defaultBaseUrl(), LocalServerLaunch::forThisProgram());
    if (!LocalServerSupervisor::isLoopback(BackendClient::defaultBaseUrl())) {
        std::printf("The backend is not on this machine: nothing to start.\n");
        return 0;
    }
    QObject::connect(&supervisor, &LocalServerStatus::changed, &application, [&] {
        if (supervisor.state() == LocalServerStatus::State::Running) {
            std::printf("Local server healthy (%s).\n", supervisor.ownsServer() ? "started by Kestrune" : "already running");
            QCoreApplication::exit(0);
        } else if (supervisor.state() == LocalServerStatus::State::Failed) {
            std::printf("Local server failed: %s\n", qPrintable(supervisor.problem()));
            QCoreApplication::exit(1);
        }
    });
    QTimer::singleShot(0, &supervisor, [&] { supervisor.start(); });
    return application.exec();
}

// Benchmarks time the start by the frames the window reports (see FrameReport). With
// KESTRUNE_START_LOCATION also set, the program opens that location after the first frame,
// the way a learner's taps would, so a benchmark can measure a screen deeper in.
void reportFrames(QWidget& window, Router& router)
{
    auto describe = [&router] {
        QWidget* page = router.currentPage();
        return page ? page->objectName() : QString();
    };
    new FrameReport(&window, describe, [&router](FrameReport& report) {
        const QString location = qEnvironmentVariable("KESTRUNE_START_LOCATION");
        if (location.isEmpty())
            return;
        report.expectFrame();
        if (!router.go(location))
            std::printf("no route for %s\n", qPrintable(location));
    });
}

int runWindow(int argc, char* argv[])
{
    // 1. The toolkit, before the reminder service talks to the platform.
    KestruneApplication application(argc, argv);
    QApplication::setApplicationName(KestruneApp::title);
    QApplication::setOrganizationName(KestruneApp::title);
    KestruneApp::applyTheme(application);

    // A second run on the same documents folder hands over to the first and leaves.
    SingleInstance instance(SystemPaths().documentsDir());
    const SingleInstance::Claim claim = instance.acquire();
    if (claim == SingleInstance::Claim::HeldByAnother) {
        const bool answered = instance.knockFirst();
        std::fprintf(stderr, "kestrune: %s\n",
                     answered ? "Kestrune is already running: its window was brought to the front."
                              : "Kestrune is already running on this documents folder.");
        return 0;
    }
    // A folder that cannot be written is no other run: the window opens and says what is wrong
    // with the data file there.
    if (claim == SingleInstance::Claim::FolderNotWritable)
        std::fprintf(stderr, "kestrune: the documents folder %s cannot be written.\n",
                     qPrintable(QDir::toNativeSeparators(SystemPaths().documentsDir())));

    std::unique_ptr<AppContainer> container;
    std::unique_ptr<KestruneApp> root;

    auto startUp = [&]() -> QCoro::Task<void> {
        // 2. The reminder service; never fails. The first screen waits for it.
        co_await NotificationService::instance().initSafe();
        // 3. Toolkit errors go to the console; the program goes on.
        installErrorReporter();
        // 4. The root view in a new container.
        try {
            container = std::make_unique<AppContainer>();
            root = std::make_unique<KestruneApp>(*container);
            // Shown once the work the first screen queued while it was built (its first database
            // answers) has run: its rows come with the first frame, rather than appearing in a
            // window already up, where Qt asks the window system where the mouse is for each one.
            QTimer::singleShot(0, root.get(), [window = root.get()] { window->show(); });
            // The local backend comes up in the background once the first screen is on
            // screen: its probe and its process start would otherwise hold that frame up.
            if (LocalServerSupervisor* server = container->localServerSupervisor())
                afterFirstFrame(root.get(), [server] { server->start(); });
            afterFirstFrame(root.get(), [&instance, window = root.get()] {
                const bool listening = instance.listen(
                    [window] {
                        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
                        window->show();
                        window->raise();
                        window->activateWindow();
                    },
                    window);
                if (!listening)
                    std::fprintf(stderr, "kestrune: a second start cannot reach this window.\n");
            });
            if (FrameReport::requested())
                reportFrames(*root, container->router());
        } catch (...) {
            // Without a window there is nothing left to run.
            reportUnhandledException(std::current_exception(), QStringLiteral("start-up"));
            QCoreApplication::exit(1);
        }
    };
    runDetached(startUp(), QStringLiteral("Start-up"));
    // kill, a log-out or Ctrl+C end the program as closing its window does.
    TerminationSignals termination([] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });

    const int code = application.exec();
    root.reset();
    container.reset(); // closes the database and stops a server this run started
    // The event loop has ended: web pages given up with deleteLater go now, before the
    // web engine's profile is released at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--check-local-server") == 0)
        return checkLocalServer(argc, argv);
    // The scheduled day-three reminder starts the program this way: a notification, no window.
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == WindowsTaskScheduler::remindArgument)
        return runReminderMode(argc, argv);

    const int code = runWindow(argc, argv);
    // Everything the run kept is closed and written. Qt Multimedia tears its PulseAudio engine
    // down in a static destructor that now and then races that engine's own thread and aborts:
    // the program leaves without the static destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
