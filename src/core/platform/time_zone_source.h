#pragma once

#include <QByteArray>
#include <QList>

namespace kestrune {

// The platform's time-zone facts: the IANA zone database and the local zone's name.
// Either call may throw.
class TimeZoneSource {
public:
    virtual ~TimeZoneSource() = default;
    virtual QList<QByteArray> loadZoneIds() = 0;
    virtual QByteArray localZoneName() = 0;
};

// Qt's time-zone support, backed by the system's IANA database.
class QtTimeZoneSource final : public TimeZoneSource {
public:
    QList<QByteArray> loadZoneIds() override;
    QByteArray localZoneName() override;
};

} // namespace kestrune
