#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <memory>

class QWidget;

namespace kestrune {

// An embedded web page that the program drives by script: the host video's player page.
// Creating and disposing one is costly on the desktop, so owners serialise both.
class WebView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts loading the address and returns at once; pageFinished follows.
    virtual void load(const QUrl& url) = 0;
    // Evaluates the script in the current page and gives its value; throws when the script
    // cannot be evaluated (no page, the view disposed).
    virtual QCoro::Task<QVariant> evaluate(QString script) = 0;
    virtual void setNativeVisible(bool visible) = 0;
    virtual bool isNativeVisible() const = 0;
    // Releases the native view. Later evaluations fail; pending ones fail at once.
    virtual void dispose() = 0;
    // The widget that shows the page, for the owner's layout; null once disposed. The
    // view keeps ownership: an owner that reparents it hands it back before it goes.
    virtual QWidget* widget() const = 0;
    // Whether the widget draws through OpenGL, which changes the surface of the window it joins.
    virtual bool drawsThroughOpenGl() const { return false; }

signals:
    // A page finished loading; ok is false when it failed to load.
    void pageFinished(const QUrl& url, bool ok);
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // A new view with script execution allowed and media that plays without a user gesture.
    virtual std::unique_ptr<WebView> create() = 0;
};

} // namespace kestrune
