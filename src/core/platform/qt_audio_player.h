#pragma once

#include "core/platform/audio_player.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QMediaPlayer>

#include <memory>

class QAudioSink;

namespace kestrune {

// The player on Qt Multimedia: QMediaPlayer with a QAudioOutput for files and web addresses,
// and a QAudioSink fed from one buffer of back-to-back samples for a gapless sequence.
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
    void setState(PlayerState state);
    void followPlayer();
    void followSink();
    void checkDrained();
    void endSequence();

    static constexpr qint64 drainLimitMs = 2000;

    QMediaPlayer _player;
    QAudioOutput _output;
    std::unique_ptr<QAudioSink> _sink;
    QBuffer _sequence;
    QTimer _drain;
    QElapsedTimer _drainClock;
    QDateTime _loadedStamp; // of the local file last loaded, to notice it being rewritten
    qint64 _loadedSize = -1;
    double _volume = 1.0;
    PlayerState _state = PlayerState::idle;
};

} // namespace kestrune
