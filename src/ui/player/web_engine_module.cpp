// The web engine module: everything of the program that links Qt WebEngine. Loaded on the
// first page (see QtWebEngineViewFactory).
#include "ui/player/web_engine_page.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

class ModulePage final : public kestrune::WebEnginePage {
public:
    explicit ModulePage(const kestrune::WebEnginePageCallbacks& callbacks) : _view(new QWebEngineView())
    {
        QWebEngineSettings* settings = _view->page()->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        // The program starts playback by script, never by a click inside the page.
        settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        // The view is the context of both connections, so they end with it. An empty callback is
        // not connected, because calling an empty std::function throws.
        if (callbacks.loadFinished)
            QObject::connect(_view.data(), &QWebEngineView::loadFinished, _view.data(), callbacks.loadFinished);
        if (callbacks.renderProcessTerminated)
            QObject::connect(_view->page(), &QWebEnginePage::renderProcessTerminated, _view.data(),
                             [done = callbacks.renderProcessTerminated] { done(); });
    }

    QWidget* view() const override { return _view.data(); }

    void load(const QUrl& url) override
    {
        if (_view)
            _view->load(url);
    }

    QUrl url() const override { return _view ? _view->url() : QUrl(); }

    // Once the view is gone, the script is dropped and done is never called, so a caller waiting
    // for an answer must end that wait itself.
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) override
    {
        if (_view)
            _view->page()->runJavaScript(script, [done = std::move(done)](const QVariant& value) { done(value); });
    }

private:
    QPointer<QWebEngineView> _view;
};

} // namespace

// C linkage keeps the name unmangled, so that it matches createWebEnginePageSymbol. The caller
// owns the returned page. The connections copy the callbacks, so the reference need not outlive
// this call.
extern "C" Q_DECL_EXPORT kestrune::WebEnginePage* kestruneCreateWebEnginePage(const kestrune::WebEnginePageCallbacks& callbacks)
{
    return new ModulePage(callbacks);
}
