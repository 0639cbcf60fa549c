#include "core/platform/qt_audio_player.h"

#include "core/audio/wav_format.h"
#include "core/platform/qt_audio_recorder.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFileInfo>
#include <QMediaDevices>

namespace kestrune {

QtAudioPlayer::QtAudioPlayer(QObject* parent) : AudioPlayer(parent)
{
    _player.setAudioOutput(&_output);
    connect(&_player, &QMediaPlayer::playbackStateChanged, this, &QtAudioPlayer::followPlayer);
    connect(&_player, &QMediaPlayer::mediaStatusChanged, this, &QtAudioPlayer::followPlayer);
    connect(&_player, &QMediaPlayer::positionChanged, this, &QtAudioPlayer::positionChanged);
    _drain.setInterval(10);
    connect(&_drain, &QTimer::timeout, this, &QtAudioPlayer::checkDrained);
}

QtAudioPlayer::~QtAudioPlayer()
{
    endSequence();
    _player.stop();
}

QCoro::Task<void> QtAudioPlayer::setSource(AudioSource source)
{
    endSequence();
    _player.stop();

    // The same unchanged file again (a word replayed) is already loaded; QMediaPlayer would
    // ignore it anyway. A file rewritten in place is loaded afresh.
    const QFileInfo file(source.url.isLocalFile() ? source.url.toLocalFile() : QString());
    const QDateTime stamp = file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    const auto status = _player.mediaStatus();
    if (source.url == _player.source() && stamp == _loadedStamp && size == _loadedSize
        && status != QMediaPlayer::InvalidMedia && status != QMediaPlayer::LoadingMedia && status != QMediaPlayer::NoMedia)
        co_return;
    if (source.url == _player.source())
        _player.setSource(QUrl());
    _loadedStamp = stamp;
    _loadedSize = size;

    // Loading finishes in the backend; wait for it so a bad source raises here.
    Completer<bool> loaded;
    auto settle = [loaded](QMediaPlayer::MediaStatus status) mutable {
        if (status == QMediaPlayer::InvalidMedia)
            loaded.complete(false);
        else if (status != QMediaPlayer::LoadingMedia)
            loaded.complete(true);
    };
    const auto statusConnection = connect(&_player, &QMediaPlayer::mediaStatusChanged, this, settle);
    const auto errorConnection = connect(&_player, &QMediaPlayer::errorOccurred, this,
                                         [loaded](QMediaPlayer::Error, const QString&) mutable { loaded.complete(false); });
    _player.setSource(source.url);
    if (_player.mediaStatus() != QMediaPlayer::LoadingMedia)
        settle(_player.mediaStatus());
    if (_player.error() != QMediaPlayer::NoError)
        loaded.complete(false);

    const bool ok = co_await loaded;
    disconnect(statusConnection);
    disconnect(errorConnection);
    if (!ok) {
        const QString reason = _player.errorString().isEmpty() ? QStringLiteral("unsupported media") : _player.errorString();
        throw StateError(QStringLiteral("Cannot play %1: %2").arg(source.url.toDisplayString(), reason));
    }
}

void QtAudioPlayer::setVolume(double volume)
{
    _volume = std::clamp(volume, 0.0, 1.0);
    _output.setVolume(float(_volume));
    if (_sink)
        _sink->setVolume(_volume);
}

void QtAudioPlayer::seek(qint64 positionMs)
{
    _player.setPosition(positionMs);
}

void QtAudioPlayer::play()
{
    endSequence();
    _player.play();
}

void QtAudioPlayer::stop()
{
    endSequence();
    _player.stop();
    setState(PlayerState::idle);
}

QCoro::Task<void> QtAudioPlayer::playSequence(QStringList wavPaths)
{
    const QByteArray samples = wav::sequenceSamples(wavPaths);
    _player.stop();
    endSequence();

    _sequence.setData(samples);
    _sequence.open(QIODevice::ReadOnly);
    _sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), QtAudioRecorder::recordingFormat());
    _sink->setVolume(_volume);
    connect(_sink.get(), &QAudioSink::stateChanged, this, &QtAudioPlayer::followSink);
    _sink->start(&_sequence);
    if (_sink->error() != QAudio::NoError) {
        endSequence();
        throw StateError(QStringLiteral("The audio output could not be opened."));
    }
    setState(PlayerState::playing);
    co_return;
}

qint64 QtAudioPlayer::positionMs() const
{
    if (_sink)
        return _sink->processedUSecs() / 1000;
    return _player.position();
}

void QtAudioPlayer::setState(PlayerState state)
{
    if (_state == state)
        return;
    _state = state;
    emit stateChanged(state);
}

void QtAudioPlayer::followPlayer()
{
    if (_sink)
        return;
    if (_player.mediaStatus() == QMediaPlayer::EndOfMedia)
        setState(PlayerState::completed);
    else if (_player.playbackState() == QMediaPlayer::PlayingState)
        setState(PlayerState::playing);
    else
        setState(PlayerState::idle);
}

void QtAudioPlayer::followSink()
{
    if (!_sink)
        return;
    // Pull mode goes idle once the buffer has handed over its last byte; the output still
    // holds its own latency's worth, so completion waits until that has been played too.
    if (_sink->state() == QAudio::IdleState && _sequence.atEnd()) {
        if (!_drain.isActive()) {
            _drainClock.start();
            _drain.start();
        }
    } else if (_sink->state() == QAudio::StoppedState && _sink->error() != QAudio::NoError) {
        _drain.stop();
        setState(PlayerState::idle);
    }
}

void QtAudioPlayer::checkDrained()
{
    const qint64 totalUSecs = _sequence.size() * 1000000 / wav::bytesPerSecond;
    // An output that stops counting must not keep the sequence "playing" for ever.
    if (!_sink || _sink->processedUSecs() >= totalUSecs || _drainClock.elapsed() > drainLimitMs) {
        _drain.stop();
        setState(PlayerState::completed);
    }
}

void QtAudioPlayer::endSequence()
{
    _drain.stop();
    if (!_sink)
        return;
    auto sink = std::move(_sink);
    disconnect(sink.get(), nullptr, this, nullptr);
    sink->stop();
    _sequence.close();
    _sequence.setData(QByteArray());
}

} // namespace kestrune
