/*
 * Imitates web views without a browser: each view writes what it is told into a log shared by the
 * factory and all its views. Loads finish through the event loop or by hand, and scripts get their
 * answers from the log. Disposal is recorded in the log too, which lets a waiting script learn of
 * it even after its view is gone.
 */
#include "support/fake_web_view.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QCoroTimer>
#include <QTimer>
#include <QWidget>

namespace kestrune::test {

// View 0 matches every view. The seven characters of "script " are cut off, leaving the bare
// script.
QStringList WebViewLog::scripts(int view) const
{
    QStringList found;
    for (const auto& event : events) {
        if ((view == 0 || event.view == view) && event.what.startsWith(QLatin1String("script ")))
            found.push_back(event.what.mid(7));
    }
    return found;
}

int WebViewLog::count(const QString& what, int view) const
{
    int n = 0;
    for (const auto& event : events)
        n += (view == 0 || event.view == view) && event.what == what ? 1 : 0;
    return n;
}

// Unlike scripts() and count(), this compares the view exactly, so 0 is no wildcard here.
std::optional<WebViewEvent> WebViewLog::first(const QString& what, int view) const
{
    for (const auto& event : events) {
        if (event.view == view && event.what == what)
            return event;
    }
    return std::nullopt;
}

FakeWebView::FakeWebView(int id, std::shared_ptr<WebViewLog> log, bool finishLoads)
    : _id(id), _log(std::move(log)), _finishLoads(finishLoads), _widget(new QWidget())
{
    _widget->setObjectName(QStringLiteral("fakeWebView%1").arg(id));
    _log->add(_id, QStringLiteral("create"));
}

FakeWebView::~FakeWebView()
{
    delete _widget.data();
}

void FakeWebView::load(const QUrl& url)
{
    if (_log->disposed.contains(_id))
        throw StateError(QStringLiteral("The web view has been disposed."));
    _url = url;
    _log->add(_id, QStringLiteral("load ") + url.toString());
    // The zero timer fires after load() has returned, and not at all if the view is destroyed
    // first.
    if (_finishLoads)
        QTimer::singleShot(0, this, [this] { finishLoad(); });
}

void FakeWebView::finishLoad()
{
    emit pageFinished(_url, true);
}

QCoro::Task<QVariant> FakeWebView::evaluate(QString script)
{
    // Only the shared log is read after the wait: the view may be gone by then.
    auto log = _log;
    const int id = _id;
    log->add(id, QStringLiteral("script ") + script);
    // Such a script waits until dispose() runs the callback stored here, and then ends in the
    // error below.
    if (log->unanswered.contains(script)) {
        Completer<bool> disposed;
        log->failOnDispose.push_back({id, [disposed]() mutable { disposed.complete(true); }});
        const bool gone = co_await disposed;
        Q_UNUSED(gone);
    }
    // Even a ready answer arrives through the event loop, so a view disposed in the meantime still
    // makes the script fail.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (log->disposed.contains(id))
        throw StateError(QStringLiteral("The web page went away before it answered."));
    co_return log->answer(script);
}

void FakeWebView::setNativeVisible(bool visible)
{
    _visible = visible;
    _log->add(_id, visible ? QStringLiteral("show") : QStringLiteral("hide"));
    // A widget without a parent would open as a window of its own, so it is never shown; hiding is
    // always allowed.
    if (_widget && (_widget->parentWidget() || !visible))
        _widget->setVisible(visible);
}

void FakeWebView::dispose()
{
    // evaluate() looks for the id in this list after its wait, so it is entered before the waiting
    // scripts are released.
    _log->disposed.push_back(_id);
    _log->add(_id, QStringLiteral("dispose"));
    for (auto& [view, fail] : _log->failOnDispose) {
        if (view == _id)
            fail();
    }
    _log->failOnDispose.removeIf([this](const auto& pending) { return pending.first == _id; });
    delete _widget.data();
}

QWidget* FakeWebView::widget() const
{
    return _widget.data();
}

FakeWebViewFactory::FakeWebViewFactory() : log(std::make_shared<WebViewLog>())
{
    log->clock.start();
}

std::unique_ptr<WebView> FakeWebViewFactory::create()
{
    // Ids start at 1, which keeps 0 free to mean every view in the log. The caller owns the view.
    auto view = std::make_unique<FakeWebView>(int(views.size()) + 1, log, finishLoads);
    views.push_back(view.get());
    return view;
}

} // namespace kestrune::test
