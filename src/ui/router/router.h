#pragma once

#include "core/util/async.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace kestrune {

// What a route's page is built from: the location and what matched at this route's level.
struct RouteState {
    QString uri;             // the whole location, query included
    QString matchedLocation; // the path down to this route, e.g. "/episode/5"
    QMap<QString, QString> pathParameters;
    QList<QPair<QString, QString>> queryItems;
    QVariant extra;

    // The raw value of a query parameter, or absent when the location lacks it.
    std::optional<QString> queryParameter(const QString& name) const;
};

// One entry of a route table. Child patterns are relative to their parent.
struct RouteDef {
    QString pattern;                                              // "/", "episode/:episodeId", ...
    std::function<QWidget*(const RouteState&)> build;              // a new page
    std::function<std::optional<QString>(const RouteState&)> key; // identity; the location when empty
    QStringList integerParameters;                                // path parameters that must be decimal integers
    QList<RouteDef> routes;
};

// A page on the stack.
struct RoutePage {
    QString identity;
    QString location;
    QPointer<QWidget> widget;
};

// Path routing over a stack of pages. go replaces the stack by the pages of a location's
// nested routes; push puts one page on top and completes with its result when it is popped.
class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(QList<RouteDef> routes, QObject* parent = nullptr);
    ~Router() override;

    void setRoutes(QList<RouteDef> routes) { _routes = std::move(routes); }

    // The widget that shows the top page. The router owns it until a parent takes it.
    QStackedWidget* view() const { return _view; }

    // Replaces the stack. Pages whose identity is unchanged at their position are kept.
    // Returns false, changing nothing, for a location no route matches.
    bool go(const QString& location, const QVariant& extra = {});

    // Puts the location's own page on top; completes with the value it is popped with.
    QCoro::Task<QVariant> push(QString location, QVariant extra = {});
    // Puts a page that has no location on top (sign-in, ranking).
    QCoro::Task<QVariant> pushPage(QWidget* page);

    // Puts page in the place of current when that is the top page; the push that put current
    // there completes when page is popped. Returns false, deleting page, otherwise.
    bool replacePage(QWidget* current, QWidget* page);

    bool canPop() const { return _pages.size() > 1; }
    // Removes the top page; the push that put it there completes with result.
    void pop(const QVariant& result = {});

    QList<RoutePage> pages() const;
    QWidget* currentPage() const;
    QString currentLocation() const;

signals:
    void pagesChanged();

private:
    struct Entry {
        RoutePage page;
        std::optional<Completer<QVariant>> completer;
    };
    struct Match {
        const RouteDef* route;
        RouteState state;
    };

    std::optional<QList<Match>> _match(const QString& location, const QVariant& extra) const;
    bool _matchLevel(const QList<RouteDef>& routes, const QStringList& segments, int position, const QString& parentLocation,
                    const QMap<QString, QString>& parameters, const RouteState& base, QList<Match>& chain) const;
    static QString _identityOf(const Match& match);
    void _install(Entry entry);
    void _discard(Entry& entry, const QVariant& result);
    void _showTop();

    QList<RouteDef> _routes;
    QPointer<QStackedWidget> _view;
    QList<Entry> _pages;
    int _pushCounter = 0;
};

} // namespace kestrune
