#include "ui/player/qt_web_engine_view.h"

#include "core/config/build_config.h"
#include "core/platform/module_loader.h"
#include "core/util/app_exception.h"
#include "ui/player/web_engine_page.h"

#include <QCoreApplication>
#include <QWidget>

#if QT_CONFIG(opengl)
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's own setter of the context that Qt WebEngine shares textures through (exported by Qt
// GUI; the engine declares it the same way).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE
#endif

#include <algorithm>

namespace kestrune {

namespace {

CreateWebEnginePage loadedCreatePage = nullptr;

#if QT_CONFIG(opengl)
void releaseShareContext()
{
    QOpenGLContext* context = QOpenGLContext::globalShareContext();
    qt_gl_set_global_share_context(nullptr);
    delete context;
}
#endif

// Qt WebEngine draws through an OpenGL context shared with the program's windows, which must
// exist before the engine's first page. Linked into the program, the engine has Qt make it
// while the application starts, which brings the whole OpenGL driver into every start; here
// it is made, as Qt would, just before the engine loads.
void shareOpenGlContext()
{
#if QT_CONFIG(opengl)
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Goes with the application, after the engine's own clean-up (those run last-added first).
    qAddPostRoutine(releaseShareContext);
#endif
}

CreateWebEnginePage createPageFunction()
{
    if (loadedCreatePage)
        return loadedCreatePage;
    shareOpenGlContext();
    loadedCreatePage = reinterpret_cast<CreateWebEnginePage>(
        resolveModuleSymbol(QStringLiteral("kestrune_web_engine"), QString::fromUtf8(buildconfig::webEngineModuleBuildPath),
                            createWebEnginePageSymbol, QStringLiteral("web engine")));
    return loadedCreatePage;
}

} // namespace

QtWebEngineView::QtWebEngineView()
{
    // The page's view may outlive this object by a deleteLater.
    QPointer<QtWebEngineView> self(this);
    WebEnginePageCallbacks callbacks;
    callbacks.loadFinished = [self](bool ok) {
        if (self && self->_view)
            emit self->pageFinished(self->_page->url(), ok);
    };
    callbacks.renderProcessTerminated = [self] {
        if (self)
            self->_failPending();
    };
    _page.reset(createPageFunction()(callbacks));
    _view = _page->view();
}

QtWebEngineView::~QtWebEngineView()
{
    dispose();
}

void QtWebEngineView::load(const QUrl& url)
{
    if (!_view)
        throw StateError(QStringLiteral("The web view has been disposed."));
    _page->load(url);
}

QCoro::Task<QVariant> QtWebEngineView::evaluate(QString script)
{
    if (!_view)
        throw StateError(QStringLiteral("The web view has been disposed."));
    std::erase_if(_pending, [](const auto& pending) { return pending.isCompleted(); });
    Completer<std::optional<QVariant>> answer;
    _pending.push_back(answer);
    _page->runJavaScript(script, [answer](const QVariant& value) mutable { answer.complete(value); });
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
    _failPending();
    if (QWidget* view = _view.data()) {
        _view = nullptr;
        view->hide();
        view->deleteLater();
    }
}

QWidget* QtWebEngineView::widget() const
{
    return _view.data();
}

void QtWebEngineView::_failPending()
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

bool QtWebEngineViewFactory::engineLoaded()
{
    return loadedCreatePage != nullptr;
}

} // namespace kestrune
