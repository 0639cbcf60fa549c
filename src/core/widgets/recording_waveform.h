#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace kestrune {

class AudioLevelSource;

// The live input level while a take records: the last 40 levels as vertical bars, newest at
// the right. The owner sets `active` while it records.
class RecordingWaveform : public QWidget {
    Q_OBJECT
public:
    RecordingWaveform(AudioLevelSource* recorder, bool active, qreal height, QWidget* parent = nullptr);
    ~RecordingWaveform() override;

    void setInputs(AudioLevelSource* recorder, bool active);
    bool isActive() const { return _active; }
    const QList<qreal>& levels() const { return _levels; }

    // −50 dBFS and below give 0, 0 dBFS and above give 1.
    static qreal levelForDbfs(double dbfs);
    // The level drawn in each of the 40 slots, oldest at the left.
    QList<qreal> slotLevels() const;
    // The length of a slot's line at this view's height.
    qreal lineLength(qreal level) const;

    static constexpr int slotCount = 40;
    static constexpr qreal idleLevel = 0.08;
    static constexpr int reportIntervalMs = 80;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void subscribe();
    void unsubscribe();
    void onLevel(double dbfs);

    QPointer<AudioLevelSource> _recorder;
    QPointer<AudioLevelSource> _subscribed;
    QMetaObject::Connection _connection;
    bool _active = false;
    qreal _height;
    QList<qreal> _levels;
};

} // namespace kestrune
