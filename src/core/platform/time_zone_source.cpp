/*
 * Reads the zone list and the local zone's name from Qt and turns an empty answer into a
 * StateError, so a caller that gets a value need not check for emptiness.
 */
#include "core/platform/time_zone_source.h"

#include "core/util/app_exception.h"

#include <QTimeZone>

namespace kestrune {

QList<QByteArray> QtTimeZoneSource::loadZoneIds()
{
    QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
    if (ids.isEmpty())
        throw StateError(QStringLiteral("The time-zone database could not be loaded."));
    return ids;
}

QByteArray QtTimeZoneSource::localZoneName()
{
    QByteArray name = QTimeZone::systemTimeZoneId();
    if (name.isEmpty())
        throw StateError(QStringLiteral("The platform reports no local time-zone name."));
    return name;
}

} // namespace kestrune
