#pragma once

#include <QObject>

namespace kestrune {

// Something that reports the input level while it records: the recorder implements it and the
// waveform view listens. Levels are in dBFS (0 at full scale, more negative when quieter).
class AudioLevelSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioLevelSource() override = default;

    // Starts level reports at the given interval; each subscriber calls this once and
    // releaseLevelReports() when it stops listening. Reports run while anyone subscribes.
    virtual void subscribeLevelReports(int intervalMs) = 0;
    virtual void releaseLevelReports() = 0;

signals:
    void levelReported(double dbfs);
};

} // namespace kestrune
