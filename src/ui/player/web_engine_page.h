#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

namespace kestrune {

// One page of Qt WebEngine, made inside the web engine module (web_engine_module.cpp). The
// program loads that module, and the engine with it, when it first needs a page, so a start
// that shows no video never pays for the engine. Only Qt and standard types cross between the
// two; the module is never unloaded.
class WebEnginePage {
public:
    virtual ~WebEnginePage() = default;
    // The view showing the page: made unparented; whoever holds it deletes it, and the page's
    // calls do nothing once it is gone.
    virtual QWidget* view() const = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    virtual void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// What the module gives for each page; the callbacks run while the view lives.
struct WebEnginePageCallbacks {
    std::function<void(bool ok)> loadFinished;
    std::function<void()> renderProcessTerminated;
};

// The module's one exported function, by this name.
using CreateWebEnginePage = WebEnginePage* (*)(const WebEnginePageCallbacks& callbacks);
inline constexpr const char* createWebEnginePageSymbol = "kestruneCreateWebEnginePage";

} // namespace kestrune
