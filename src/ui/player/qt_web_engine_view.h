#pragma once

#include "core/platform/web_view.h"
#include "core/util/async.h"

#include <QPointer>

#include <optional>
#include <vector>

namespace kestrune {

class WebEnginePage;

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
    bool drawsThroughOpenGl() const override { return true; }

private:
    // Answers still owed to evaluate(); they fail when the page can no longer give them.
    void _failPending();

    std::unique_ptr<WebEnginePage> _page;
    QPointer<QWidget> _view;
    std::vector<Completer<std::optional<QVariant>>> _pending;
    bool _nativeVisible = true;
};

// Makes the views. Qt WebEngine lives in a module of its own (next to the program, else in
// the build tree) that the first create() loads; until then the engine costs the program
// neither start-up time nor memory. A module that cannot be loaded makes create() throw.
class QtWebEngineViewFactory final : public WebViewFactory {
public:
    ~QtWebEngineViewFactory() override;
    std::unique_ptr<WebView> create() override;

    // Whether this process has loaded the web engine.
    static bool engineLoaded();

private:
    // Every page made here. A disposal that waits on a script answer never finishes once the
    // event loop has stopped, and the engine must see each page go before its profile does.
    std::vector<QPointer<QWidget>> _made;
};

} // namespace kestrune
