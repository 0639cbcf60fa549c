#include "app/app.h"
#include "app/app_container.h"
#include "core/notifications/notification_service.h"
#include "core/util/async.h"
#include "core/util/error_reporter.h"

#include <memory>

using namespace kestrune;

int main(int argc, char* argv[])
{
    // 1. The toolkit, before the reminder service talks to the platform.
    KestruneApplication application(argc, argv);
    QApplication::setApplicationName(KestruneApp::title);
    QApplication::setOrganizationName(KestruneApp::title);
    KestruneApp::applyTheme(application);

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
            root->show();
        } catch (...) {
            // Without a window there is nothing left to run.
            reportUnhandledException(std::current_exception(), QStringLiteral("start-up"));
            QCoreApplication::exit(1);
        }
    };
    runDetached(startUp(), QStringLiteral("Start-up"));

    const int code = application.exec();
    root.reset();
    container.reset(); // closes the database
    return code;
}
