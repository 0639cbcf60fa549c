#pragma once

#include <QApplication>
#include <QMainWindow>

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
// light theme, showing the router's top page.
class KestruneApp : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Kestrune");

    explicit KestruneApp(AppContainer& container, QWidget* parent = nullptr);

    // Applies the theme to the whole application; done once before the first window shows.
    static void applyTheme(QApplication& application);
};

} // namespace kestrune
