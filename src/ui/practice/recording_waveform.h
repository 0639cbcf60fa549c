#pragma once

#include <QList>
#include <QWidget>

namespace kestrune {

class AudioLevelSource;
class RecordingLevelHistory;

// The live input level while a take records: the last 40 levels as vertical bars, newest at
// the right. The owner sets `active` while it records.
class RecordingWaveform : public QWidget {
    Q_OBJECT
public:
    RecordingWaveform(AudioLevelSource* recorder, bool active, qreal height, QWidget* parent = nullptr);
    ~RecordingWaveform() override;

    void setInputs(AudioLevelSource* recorder, bool active);
    bool isActive() const { return _active; }
    const QList<double>& levels() const;
    // The level drawn in each of the 40 slots, oldest at the left.
    QList<double> slotLevels() const;

    // −50 dBFS and below give 0, 0 dBFS and above give 1.
    static double levelForDbfs(double dbfs);
    // The length of a slot's line at this view's height.
    qreal lineLength(qreal level) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    RecordingLevelHistory* _history;
    bool _active = false;
    qreal _height;
};

} // namespace kestrune
