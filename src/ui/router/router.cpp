/*
 * Keeps a stack of pages in a QStackedWidget and maps location strings to them. A location is
 * split into segments and matched against nested routes, which yields a chain from the outermost
 * route to the innermost. go replaces the whole stack with that chain and keeps pages whose
 * identity is unchanged, while push adds only the innermost page and waits for its result. Entries
 * enter through _install and leave through _discard, which also completes a waiting push; _showTop
 * must follow so that the view and listeners catch up.
 */
#include "ui/router/router.h"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

namespace kestrune {

std::optional<QString> RouteState::queryParameter(const QString& name) const
{
    // The first of several equal names wins. A parameter without text returns an empty string,
    // which differs from the nullopt of a missing one.
    for (const auto& [key, value] : queryItems) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

Router::Router(QList<RouteDef> routes, QObject* parent) : QObject(parent), _routes(std::move(routes)), _view(new QStackedWidget)
{
    _view->setObjectName(QStringLiteral("routerView"));
}

Router::~Router()
{
    for (Entry& entry : _pages)
        _discard(entry, {});
    _pages.clear();
    // A view still without a parent is ours to delete.
    if (_view && !_view->parent())
        delete _view.data();
}

static QStringList pathSegments(const QString& path)
{
    // Empty parts are dropped, so "/a//b/" gives a and b, and "/" gives no segments at all.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Searches depth first in declaration order, and the first route that uses up all segments wins.
// For "/decks/7", a route "/" takes no segment and gets the location "/"; its child "decks/:id"
// then takes both, giving id = 7 and "/decks/7".
bool Router::_matchLevel(const QList<RouteDef>& routes, const QStringList& segments, int position, const QString& parentLocation,
                        const QMap<QString, QString>& parameters, const RouteState& base, QList<Match>& chain) const
{
    for (const RouteDef& route : routes) {
        const QStringList pattern = pathSegments(route.pattern);
        if (position + pattern.size() > segments.size())
            continue;
        // Each candidate gets its own copy, so parameters from a failed attempt do not leak into
        // the next one.
        QMap<QString, QString> params = parameters;
        bool ok = true;
        for (int i = 0; i < pattern.size() && ok; ++i) {
            const QString& part = pattern[i];
            const QString& actual = segments[position + i];
            if (part.startsWith(QLatin1Char(':'))) {
                const QString name = part.mid(1);
                // A listed parameter must parse as a 64-bit integer: "12" passes, while "abc"
                // makes this route fail and the next one is tried.
                if (route.integerParameters.contains(name)) {
                    bool isInteger = false;
                    actual.toLongLong(&isInteger);
                    ok = isInteger;
                }
                params.insert(name, actual);
            } else {
                ok = part == actual;
            }
        }
        if (!ok)
            continue;

        QString location = parentLocation;
        for (int i = 0; i < pattern.size(); ++i) {
            if (!location.endsWith(QLatin1Char('/')))
                location += QLatin1Char('/');
            location += segments[position + i];
        }
        if (location.isEmpty())
            location = QStringLiteral("/");

        RouteState state = base;
        state.matchedLocation = location;
        state.pathParameters = params;
        const int next = position + int(pattern.size());
        // The match points into the router's route list, so it is valid only while that list stays
        // unchanged.
        chain.append(Match{&route, state});
        if (next == segments.size())
            return true;
        if (_matchLevel(route.routes, segments, next, location, params, base, chain))
            return true;
        // A dead end: this route is taken off again before its next sibling is tried.
        chain.removeLast();
    }
    return false;
}

std::optional<QList<Router::Match>> Router::_match(const QString& location, const QVariant& extra) const
{
    const QUrl url(location);
    if (!url.isValid())
        return std::nullopt;
    RouteState base;
    base.uri = location;
    base.queryItems = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    base.extra = extra;
    QList<Match> chain;
    if (!_matchLevel(_routes, pathSegments(url.path()), 0, QString(), {}, base, chain))
        return std::nullopt;
    return chain;
}

QString Router::_identityOf(const Match& match)
{
    if (match.route->key) {
        if (auto key = match.route->key(match.state))
            return *key;
    }
    // The matched location has no query, so without a key a change of query alone keeps the same
    // page.
    return match.state.matchedLocation;
}

bool Router::go(const QString& location, const QVariant& extra)
{
    const auto chain = _match(location, extra);
    if (!chain) {
        qWarning().noquote() << "No route for location" << location;
        return false;
    }
    QList<Entry> next;
    for (int i = 0; i < chain->size(); ++i) {
        const Match& m = (*chain)[i];
        const QString identity = _identityOf(m);
        // Pages are compared position by position. A match with a living widget is moved over
        // without calling build again, and it keeps its completer.
        if (i < _pages.size() && _pages[i].page.identity == identity && _pages[i].page.widget) {
            next.append(std::move(_pages[i]));
            // Cleared so that the discard loop below neither deletes the kept widget nor ends its
            // push.
            _pages[i].page.widget = nullptr;
            _pages[i].completer.reset();
            continue;
        }
        Entry entry;
        entry.page = RoutePage{identity, m.state.matchedLocation, m.route->build(m.state)};
        next.append(std::move(entry));
    }
    // Replaced pages are discarded only after the new ones are built, and _pages is empty while
    // their pushes complete.
    QList<Entry> old = std::exchange(_pages, {});
    for (Entry& entry : old)
        _discard(entry, {});
    for (Entry& entry : next)
        _install(std::move(entry));
    _showTop();
    return true;
}

// The arguments are taken by value because the coroutine can suspend and outlive the caller's
// variables.
QCoro::Task<QVariant> Router::push(QString location, QVariant extra)
{
    const auto chain = _match(location, extra);
    if (!chain) {
        qWarning().noquote() << "No route for location" << location;
        co_return QVariant();
    }
    const Match& m = chain->last();
    Entry entry;
    // The counter makes each push distinct, so the same location pushed twice gives two separate
    // pages.
    entry.page = RoutePage{QStringLiteral("%1#%2").arg(_identityOf(m)).arg(++_pushCounter), m.state.matchedLocation,
                           m.route->build(m.state)};
    Completer<QVariant> completer;
    // The entry's copy is completed in _discard, while the local one is awaited below.
    entry.completer = completer;
    _install(std::move(entry));
    _showTop();
    co_return co_await completer;
}

QCoro::Task<QVariant> Router::pushPage(QWidget* page)
{
    Entry entry;
    entry.page = RoutePage{QStringLiteral("page#%1").arg(++_pushCounter), QString(), page};
    Completer<QVariant> completer;
    entry.completer = completer;
    _install(std::move(entry));
    _showTop();
    co_return co_await completer;
}

bool Router::replacePage(QWidget* current, QWidget* page)
{
    // Only the top page can be replaced. The router owns the new page from the call on, so it
    // deletes it on refusal.
    if (_pages.isEmpty() || !current || _pages.last().page.widget != current) {
        delete page;
        return false;
    }
    Entry& top = _pages.last();
    // Only the page changes; the entry keeps its completer, so a caller waiting on the old page
    // now gets the new page's result.
    top.page = RoutePage{QStringLiteral("page#%1").arg(++_pushCounter), QString(), page};
    if (_view->indexOf(page) < 0)
        _view->addWidget(page);
    // The new page is shown before the old one is removed, so the view does not switch to another
    // page in between.
    _showTop();
    _view->removeWidget(current);
    current->hide();
    current->deleteLater();
    return true;
}

void Router::pop(const QVariant& result)
{
    if (!canPop())
        return;
    // The entry leaves the stack before its push completes, so code resumed by the result sees the
    // shorter stack.
    Entry top = _pages.takeLast();
    _discard(top, result);
    _showTop();
}

void Router::_install(Entry entry)
{
    if (entry.page.widget && _view->indexOf(entry.page.widget) < 0)
        _view->addWidget(entry.page.widget);
    _pages.append(std::move(entry));
}

void Router::_discard(Entry& entry, const QVariant& result)
{
    if (QWidget* widget = entry.page.widget) {
        if (_view)
            _view->removeWidget(widget);
        widget->hide();
        // Deletion is deferred because the page may have asked for its own removal from one of its
        // handlers.
        widget->deleteLater();
    }
    entry.page.widget = nullptr;
    // A page that leaves the stack always ends its push, so no caller waits forever.
    if (entry.completer)
        entry.completer->complete(result);
}

void Router::_showTop()
{
    if (!_pages.isEmpty() && _pages.last().page.widget)
        _view->setCurrentWidget(_pages.last().page.widget);
    // Sent even when the stack is empty, so listeners also learn of that.
    emit pagesChanged();
}

QList<RoutePage> Router::pages() const
{
    QList<RoutePage> pages;
    for (const Entry& entry : _pages)
        pages.append(entry.page);
    return pages;
}

QWidget* Router::currentPage() const
{
    return _pages.isEmpty() ? nullptr : _pages.last().page.widget.data();
}

QString Router::currentLocation() const
{
    return _pages.isEmpty() ? QString() : _pages.last().page.location;
}

} // namespace kestrune
