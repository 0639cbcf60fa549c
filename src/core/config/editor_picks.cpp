/*
 * Holds the fixed list of recommended clips and builds each clip's addresses from its video id and
 * the hosts in the app constants. Nothing is fetched here.
 */
#include "core/config/editor_picks.h"

#include "core/config/app_constants.h"

#include <QUrlQuery>

namespace kestrune {

QUrl EditorPick::thumbnailUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(appconstants::youtubeThumbnailHost));
    // The first pick gives "/vi/Kr5oYYXdtes/hqdefault.jpg"; the path needs its leading slash
    // because a host is set.
    url.setPath(QStringLiteral("/vi/") + videoId + QStringLiteral("/hqdefault.jpg"));
    return url;
}

QUrl EditorPick::watchUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(appconstants::youtubeWatchHost));
    url.setPath(QStringLiteral("/watch"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), videoId);
    url.setQuery(query);
    return url;
}

const QList<EditorPick>& editorPicks()
{
    // Built at the first call and kept until the program ends, so a caller may hold on to the
    // returned reference.
    static const QList<EditorPick> picks = {
        {QStringLiteral("Kr5oYYXdtes"), QStringLiteral("Stranger Things"), QStringLiteral("Max having none of it")},
        {QStringLiteral("FZSCdXZSLNM"), QStringLiteral("Lena Marlow"), QStringLiteral("Ask Me Anything")},
        {QStringLiteral("8S0FDjFBj8o"), QStringLiteral("TEDx Talk"), QStringLiteral("How to sound smart")},
        {QStringLiteral("joNAzJLBO1A"), QStringLiteral("Morning motivation"), QStringLiteral("Intention & gratitude")},
    };
    return picks;
}

} // namespace kestrune
