/*
 * Puts the program on screen: the application object stops exceptions at the event boundary, and
 * the main window embeds the router's view as its whole content. The window takes its router from
 * the container, so building it also creates the router if nothing asked for one before.
 * applyTheme sets application-wide defaults and does not need a window.
 */
#include "app/app.h"
#include "features/routes.h"

#include "app/app_container.h"
#include "ui/router/router.h"
#include "core/theme/app_theme.h"
#include "core/util/error_reporter.h"
#include "core/util/file_replace.h"
#include "core/util/recording_paths.h"
#include "ui/after_first_frame.h"

#include <QLocale>
#include <QStyleFactory>

namespace kestrune {

KestruneApplication::KestruneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestruneApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUnhandledException(std::current_exception(), QStringLiteral("an event handler"));
        // False tells Qt that the event was not handled; the exception itself goes no further.
        return false;
    }
}

KestruneApp::KestruneApp(AppContainer& container, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("kestruneApp"));
    setWindowTitle(title);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    resize(1100, 780);
    setMinimumSize(720, 560);
    Router& router = container.router();
    setCentralWidget(router.view());
    // A router that already has pages keeps them.
    if (router.pages().isEmpty())
        router.go(routes::home());
    // A run that ended between staging a recording and replacing the saved one left a part.
    afterFirstFrame(this, [paths = container.platform().paths] { removeStrayPartFiles(recordingsDirectory(*paths)); });
}

void KestruneApp::applyTheme(QApplication& application)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The factory returns null for a style it does not know, and the current style then stays.
    // setStyle takes ownership.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    application.setPalette(AppTheme::light().palette());
}

} // namespace kestrune
