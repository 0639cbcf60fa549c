#pragma once

#include <QString>
#include <QtGlobal>

// Every location of the program, built by name. The route table (app/app_routes.cpp) matches
// the same patterns and parameters, so a location and its route cannot drift apart.
namespace kestrune::routes {

namespace parameter {
inline const QString episodeId = QStringLiteral("episodeId");
inline const QString segmentIndex = QStringLiteral("segmentIndex");
inline const QString autoRecord = QStringLiteral("autoRecord");
} // namespace parameter

// Each pattern is relative to the route above it.
namespace pattern {
inline const QString home = QStringLiteral("/");
inline const QString progress = QStringLiteral("progress");
inline const QString review = QStringLiteral("review");
inline const QString episode = QStringLiteral("episode/:") + parameter::episodeId;
inline const QString summary = QStringLiteral("summary");
inline const QString segment = QStringLiteral("segment/:") + parameter::segmentIndex;
inline const QString result = QStringLiteral("result");
} // namespace pattern

inline QString home()
{
    return pattern::home;
}

inline QString progress()
{
    return home() + pattern::progress;
}

inline QString review()
{
    return home() + pattern::review;
}

inline QString episode(qint64 episodeId)
{
    return QStringLiteral("/episode/%1").arg(episodeId);
}

inline QString summary(qint64 episodeId)
{
    return episode(episodeId) + QLatin1Char('/') + pattern::summary;
}

inline QString practice(qint64 episodeId, qint64 segmentIndex)
{
    return episode(episodeId) + QStringLiteral("/segment/%1").arg(segmentIndex);
}

// The practice screen that starts a take as soon as it is shown; stamp makes each request a new
// screen.
inline QString practiceRecording(qint64 episodeId, qint64 segmentIndex, qint64 stamp)
{
    return practice(episodeId, segmentIndex) + QStringLiteral("?%1=%2").arg(parameter::autoRecord).arg(stamp);
}

inline QString result(qint64 episodeId, qint64 segmentIndex)
{
    return practice(episodeId, segmentIndex) + QLatin1Char('/') + pattern::result;
}

} // namespace kestrune::routes
