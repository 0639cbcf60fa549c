#pragma once

#include "core/audio/audio_level_source.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace kestrune {

// What the recording waveform shows: the most recent input levels of the recorder while the
// owner records. The view feeds it its inputs on every rebuild and redraws on changed().
class RecordingLevelHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int slotCount = 40;
    static constexpr double idleLevel = 0.08;
    static constexpr int reportIntervalMs = 80;

    explicit RecordingLevelHistory(QObject* parent = nullptr);
    ~RecordingLevelHistory() override;

    // The owner's current inputs. Turning active on (or a first call with it on) starts from an
    // empty list and subscribes; turning it off ends the subscription and clears the list.
    void update(AudioLevelSource* recorder, bool active);
    // Ends the subscription for good, as when the view is removed; later reports are dropped.
    void detach();

    // Received levels in 0…1, oldest first, at most slotCount.
    const QList<double>& levels() const { return _levels; }
    // One level per bar slot: the received levels fill the rightmost slots, newest at the
    // right; the others show idleLevel.
    QList<double> slotLevels() const;
    bool isSubscribed() const { return _subscribed != nullptr; }

    // −50 dBFS and below give 0, 0 dBFS and above give 1.
    static double levelForDbfs(double dbfs);

signals:
    void changed();

private:
    void _receive(double dbfs);
    void _unsubscribe();

    QPointer<AudioLevelSource> _subscribed;
    QMetaObject::Connection _connection;
    QList<double> _levels;
    bool _active = false;
    bool _updated = false;
};

} // namespace kestrune
