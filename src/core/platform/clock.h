#pragma once

#include <QDateTime>

namespace kestrune {

// The current instant. Tests set it; the program reads the system clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime nowUtc() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace kestrune
