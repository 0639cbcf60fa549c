#pragma once

#include "core/platform/url_opener.h"
#include "core/platform/web_view.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace kestrune::test {

// What happened to the fake web views of one factory, in order, with the time since the
// factory was made.
struct WebViewEvent {
    int view = 0;   // 1 for the first view the factory created
    QString what;   // "create", "load <url>", "script <text>", "show", "hide", "dispose"
    qint64 atMs = 0;
};

struct WebViewLog {
    QElapsedTimer clock;
    QList<WebViewEvent> events;
    // The page's answer to a script; throw to fail the evaluation. The default page is
    // ready at once and answers nothing else.
    std::function<QVariant(const QString& script)> answer = [](const QString& script) {
        return script == QLatin1String("isReady()") ? QVariant(true) : QVariant();
    };
    QList<int> disposed;
    // Scripts the page never answers; their evaluations fail once the view is disposed.
    QStringList unanswered;
    QList<QPair<int, std::function<void()>>> failOnDispose; // per view

    void add(int view, QString what) { events.push_back({view, std::move(what), clock.elapsed()}); }
    QStringList scripts(int view = 0) const; // the scripts evaluated, of one view or of all
    int count(const QString& what, int view = 0) const;
    std::optional<WebViewEvent> first(const QString& what, int view) const;
};

// A web view without a browser: it logs what it is asked and answers scripts from the log's
// answer function, one event-loop turn later, as a real page would.
class FakeWebView final : public WebView {
    Q_OBJECT
public:
    FakeWebView(int id, std::shared_ptr<WebViewLog> log, bool finishLoads);
    ~FakeWebView() override;

    void load(const QUrl& url) override;
    QCoro::Task<QVariant> evaluate(QString script) override;
    void setNativeVisible(bool visible) override;
    bool isNativeVisible() const override { return _visible; }
    void dispose() override;
    QWidget* widget() const override;

    int id() const { return _id; }
    QUrl url() const { return _url; }
    // Reports the current page as loaded.
    void finishLoad();

private:
    int _id;
    std::shared_ptr<WebViewLog> _log;
    bool _finishLoads;
    bool _visible = true;
    QUrl _url;
    QPointer<QWidget> _widget;
};

class FakeWebViewFactory final : public WebViewFactory {
public:
    FakeWebViewFactory();
    std::unique_ptr<WebView> create() override;

    std::shared_ptr<WebViewLog> log;
    bool finishLoads = true; // each load reports its page finished on the next turn
    QList<QPointer<FakeWebView>> views;
};

} // namespace kestrune::test
