#pragma once

#include "core/platform/audio_module.h"
#include "core/platform/audio_player.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

namespace kestrune {

// The player on Qt Multimedia (through the audio module): a media player for files and web
// addresses, and an audio sink fed from one buffer of back-to-back samples for a gapless sequence.
class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    explicit QtAudioPlayer(QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    QCoro::Task<void> setSource(AudioSource source) override;
    void setVolume(double volume) override;
    void seek(qint64 positionMs) override;
    void play() override;
    void stop() override;
    QCoro::Task<void> playSequence(QStringList wavPaths) override;

    PlayerState state() const override { return _state; }
    qint64 positionMs() const override;

private:
    void _setState(PlayerState state);
    void _followPlayer();
    void _followSink();
    void _checkDrained();
    void _endSequence();
    QString _failureReason() const;

    static constexpr qint64 _drainLimitMs = 2000;

    std::unique_ptr<audio::MediaPlayback> _player;
    std::function<void(bool failed)> _loading; // while setSource waits for the backend
    std::unique_ptr<audio::SoundOutput> _sink;
    QBuffer _sequence;
    QTimer _drain;
    QElapsedTimer _drainClock;
    QDateTime _loadedStamp; // of the local file last loaded, to notice it being rewritten
    qint64 _loadedSize = -1;
    double _volume = 1.0;
    PlayerState _state = PlayerState::idle;
};

} // namespace kestrune
