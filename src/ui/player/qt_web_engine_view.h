#pragma once

#include "core/platform/web_view.h"
#include "core/util/async.h"

#include <QPointer>

#include <optional>
#include <vector>

class QWebEngineView;

namespace kestrune {

// The embedded web view on Qt WebEngine.
class QtWebEngineView final : public WebView {
    Q_OBJECT
public:
    QtWebEngineView();
    ~QtWebEngineView() override;

    void load(const QUrl& url) override;
    QCoro::Task<QVariant> evaluate(QString script) override;
    void setNativeVisible(bool visible) override;
    bool isNativeVisible() const override { return _nativeVisible; }
    void dispose() override;
    QWidget* widget() const override;

private:
    // Answers still owed to evaluate(); they fail when the page can no longer give them.
    void failPending();

    QPointer<QWebEngineView> _view;
    std::vector<Completer<std::optional<QVariant>>> _pending;
    bool _nativeVisible = true;
};

class QtWebEngineViewFactory final : public WebViewFactory {
public:
    ~QtWebEngineViewFactory() override;
    std::unique_ptr<WebView> create() override;

private:
    // Every page made here. A disposal that waits on a script answer never finishes once the
    // event loop has stopped, and the engine must see each page go before its profile does.
    std::vector<QPointer<QWidget>> _made;
};

} // namespace kestrune
