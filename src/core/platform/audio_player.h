#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace kestrune {

// What a player plays: a local file or a web address.
struct AudioSource {
    QUrl url;
    bool operator==(const AudioSource&) const = default;
};

enum class PlayerState {
    idle,      // nothing playing: new, stopped or paused
    playing,
    completed, // played to the end
};

// An audio output as the screens need it. The screen that plays owns its player and watches
// stateChanged to learn when playback has ended.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Loads the source; raises when it cannot be played.
    virtual QCoro::Task<void> setSource(AudioSource source) = 0;
    // 0.0 silent to 1.0 full.
    virtual void setVolume(double volume) = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Plays WAV files in the recording format back to back through one output stream, so no
    // gap falls between them. Raises when a file is missing or in another format.
    virtual QCoro::Task<void> playSequence(QStringList wavPaths) = 0;

    virtual PlayerState state() const = 0;
    virtual qint64 positionMs() const = 0;

signals:
    void stateChanged(kestrune::PlayerState state);
    void positionChanged(qint64 positionMs);
};

} // namespace kestrune
