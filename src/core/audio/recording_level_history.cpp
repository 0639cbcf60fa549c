/*
 * Keeps a sliding window of input levels while a recorder is active. update() compares the new
 * inputs with the last ones and subscribes or unsubscribes; _receive() then scales and stores each
 * report, and changed() tells the view to redraw.
 */
#include "core/audio/recording_level_history.h"

#include <algorithm>

namespace kestrune {

RecordingLevelHistory::RecordingLevelHistory(QObject* parent) : QObject(parent) {}

RecordingLevelHistory::~RecordingLevelHistory()
{
    _unsubscribe();
}

void RecordingLevelHistory::update(AudioLevelSource* recorder, bool active)
{
    const bool wasActive = _active && _updated;
    _updated = true;
    _active = active;
    if (active) {
        // Repeated calls with the same recorder must not empty the list; a different recorder
        // starts it afresh.
        if (wasActive && _subscribed == recorder)
            return;
        _unsubscribe();
        _levels.clear();
        if (recorder) {
            _subscribed = recorder;
            _connection = connect(recorder, &AudioLevelSource::levelReported, this, &RecordingLevelHistory::_receive);
            recorder->subscribeLevelReports(reportIntervalMs);
        }
        emit changed();
        return;
    }
    _unsubscribe();
    if (wasActive) {
        _levels.clear();
        emit changed();
    }
}

void RecordingLevelHistory::detach()
{
    _unsubscribe();
    _active = false;
}

QList<double> RecordingLevelHistory::slotLevels() const
{
    // With 3 levels received, 37 idle bars come first.
    QList<double> bars(slotCount - _levels.size(), idleLevel);
    bars += _levels;
    return bars;
}

double RecordingLevelHistory::levelForDbfs(double dbfs)
{
    // For example, −25 dBFS gives 0.5.
    return std::clamp((dbfs + 50.0) / 50.0, 0.0, 1.0);
}

void RecordingLevelHistory::_receive(double dbfs)
{
    _levels.append(levelForDbfs(dbfs));
    while (_levels.size() > slotCount)
        _levels.removeFirst();
    emit changed();
}

void RecordingLevelHistory::_unsubscribe()
{
    disconnect(_connection);
    _connection = {};
    // The pointer is null once the recorder is destroyed, so nothing is released twice or too
    // late.
    if (_subscribed)
        _subscribed->releaseLevelReports();
    _subscribed = nullptr;
}

} // namespace kestrune
