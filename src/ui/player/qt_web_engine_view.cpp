#include "ui/player/qt_web_engine_view.h"

#include "core/util/app_exception.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

namespace kestrune {

QtWebEngineView::QtWebEngineView() : _view(new QWebEngineView())
{
    QWebEngineSettings* settings = _view->page()->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // The program starts playback by script, never by a click inside the page.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    connect(_view.data(), &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (_view)
            emit pageFinished(_view->url(), ok);
    });
    connect(_view->page(), &QWebEnginePage::renderProcessTerminated, this, [this] { failPending(); });
}

QtWebEngineView::~QtWebEngineView()
{
    dispose();
}

void QtWebEngineView::load(const QUrl& url)
{
    if (!_view)
        throw StateError(QStringLiteral("The web view has been disposed."));
    _view->load(url);
}

QCoro::Task<QVariant> QtWebEngineView::evaluate(QString script)
{
    if (!_view)
        throw StateError(QStringLiteral("The web view has been disposed."));
    std::erase_if(_pending, [](const auto& pending) { return pending.isCompleted(); });
    Completer<std::optional<QVariant>> answer;
    _pending.push_back(answer);
    _view->page()->runJavaScript(script, [answer](const QVariant& value) mutable { answer.complete(value); });
    // Only the completer is read after the wait: this view may be gone by then.
    const std::optional<QVariant> value = co_await answer;
    if (!value)
        throw StateError(QStringLiteral("The web page went away before it answered."));
    co_return *value;
}

void QtWebEngineView::setNativeVisible(bool visible)
{
    _nativeVisible = visible;
    // Unparented, the view would open as a window of its own.
    if (_view && (_view->parentWidget() || !visible))
        _view->setVisible(visible);
}

void QtWebEngineView::dispose()
{
    failPending();
    if (QWebEngineView* view = _view.data()) {
        _view = nullptr;
        view->hide();
        view->deleteLater();
    }
}

QWidget* QtWebEngineView::widget() const
{
    return _view.data();
}

void QtWebEngineView::failPending()
{
    for (auto& pending : std::exchange(_pending, {}))
        pending.complete(std::nullopt);
}

QtWebEngineViewFactory::~QtWebEngineViewFactory()
{
    for (const QPointer<QWidget>& view : _made)
        delete view.data();
}

std::unique_ptr<WebView> QtWebEngineViewFactory::create()
{
    std::erase_if(_made, [](const QPointer<QWidget>& view) { return view.isNull(); });
    auto view = std::make_unique<QtWebEngineView>();
    _made.emplace_back(view->widget());
    return view;
}

} // namespace kestrune
