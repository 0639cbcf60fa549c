#include "core/platform/qt_audio_player.h"

#include "core/audio/wav_format.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QFileInfo>
#include <QPointer>

namespace kestrune {

using Status = audio::MediaPlayback::Status;

namespace {

struct FileStamp {
    QDateTime modified; // invalid for no local file
    qint64 size = -1;
};

// Outside the coroutine: conditional temporaries are a shape GCC 12's coroutines get wrong.
FileStamp fileStamp(const QUrl& url)
{
    FileStamp stamp;
    if (!url.isLocalFile())
        return stamp;
    const QFileInfo file(url.toLocalFile());
    if (!file.exists())
        return stamp;
    stamp.modified = file.lastModified();
    stamp.size = file.size();
    return stamp;
}

} // namespace

QtAudioPlayer::QtAudioPlayer(QObject* parent) : AudioPlayer(parent)
{
    // The callbacks run only while the player lives: it is owned here.
    audio::MediaPlaybackCallbacks callbacks;
    callbacks.statusChanged = [this] {
        _followPlayer();
        if (_loading)
            _loading(false);
    };
    callbacks.positionChanged = [this](qint64 positionMs) { emit positionChanged(positionMs); };
    callbacks.failed = [this] {
        if (_loading)
            _loading(true);
    };
    _player.reset(audio::module().createPlayback(callbacks));
    _drain.setInterval(10);
    connect(&_drain, &QTimer::timeout, this, &QtAudioPlayer::_checkDrained);
}

QtAudioPlayer::~QtAudioPlayer()
{
    // Before the stop: the stop reports a status, which must not settle a load that waits, or
    // that load would resume in a player that is gone.
    _loading = nullptr;
    _endSequence();
    _player->stop();
    // Whatever the backend reports while it goes finds no player (_followPlayer).
    _player.reset();
}

QCoro::Task<void> QtAudioPlayer::setSource(AudioSource source)
{
    _endSequence();
    _player->stop();

    // The same unchanged file again (a word replayed) is already loaded; QMediaPlayer would
    // ignore it anyway. A file rewritten in place is loaded afresh.
    const FileStamp file = fileStamp(source.url);
    const Status status = _player->status();
    const bool sameSource = source.url == _player->source();
    if (sameSource && file.modified == _loadedStamp && file.size == _loadedSize && status != Status::invalid
        && status != Status::loading && status != Status::noMedia)
        co_return;
    if (sameSource)
        _player->setSource(QUrl());
    _loadedStamp = file.modified;
    _loadedSize = file.size;

    // Loading finishes in the backend; wait for it so a bad source raises here.
    Completer<bool> loaded;
    auto settle = [this, loaded](bool failed) mutable {
        const Status now = _player->status();
        if (failed || now == Status::invalid)
            loaded.complete(false);
        else if (now != Status::loading)
            loaded.complete(true);
    };
    _loading = settle;
    _player->setSource(source.url);
    if (_player->status() != Status::loading)
        settle(false);
    if (_player->hasError())
        loaded.complete(false);

    QPointer<QtAudioPlayer> self(this);
    const bool ok = co_await loaded;
    // Only the completer is read after the wait until the player is known to be there.
    if (!self)
        throw StateError(QStringLiteral("The player went before %1 was loaded.").arg(source.url.toDisplayString()));
    _loading = nullptr;
    if (!ok)
        throw StateError(QStringLiteral("Cannot play %1: %2").arg(source.url.toDisplayString(), _failureReason()));
}

QString QtAudioPlayer::_failureReason() const
{
    const QString reason = _player->errorString();
    return reason.isEmpty() ? QStringLiteral("unsupported media") : reason;
}

void QtAudioPlayer::setVolume(double volume)
{
    _volume = std::clamp(volume, 0.0, 1.0);
    _player->setVolume(_volume);
    if (_sink)
        _sink->setVolume(_volume);
}

void QtAudioPlayer::seek(qint64 positionMs)
{
    _player->setPosition(positionMs);
}

void QtAudioPlayer::play()
{
    _endSequence();
    _player->play();
}

void QtAudioPlayer::stop()
{
    _endSequence();
    _player->stop();
    _setState(PlayerState::idle);
}

QCoro::Task<void> QtAudioPlayer::playSequence(QStringList wavPaths)
{
    const QByteArray samples = wav::sequenceSamples(wavPaths);
    _player->stop();
    _endSequence();

    _sequence.setData(samples);
    _sequence.open(QIODevice::ReadOnly);
    _sink.reset(audio::module().openDefaultOutput([this] { _followSink(); }));
    _sink->setVolume(_volume);
    if (!_sink->start(&_sequence)) {
        _endSequence();
        throw StateError(QStringLiteral("The audio output could not be opened."));
    }
    _setState(PlayerState::playing);
    co_return;
}

qint64 QtAudioPlayer::positionMs() const
{
    if (_sink)
        return _sink->processedUSecs() / 1000;
    return _player->position();
}

void QtAudioPlayer::_setState(PlayerState state)
{
    if (_state == state)
        return;
    _state = state;
    emit stateChanged(state);
}

void QtAudioPlayer::_followPlayer()
{
    if (_sink || !_player)
        return;
    if (_player->status() == Status::endOfMedia)
        _setState(PlayerState::completed);
    else if (_player->isPlaying())
        _setState(PlayerState::playing);
    else
        _setState(PlayerState::idle);
}

void QtAudioPlayer::_followSink()
{
    if (!_sink)
        return;
    // Pull mode goes idle once the buffer has handed over its last byte; the output still
    // holds its own latency's worth, so completion waits until that has been played too.
    if (_sink->state() == audio::DeviceState::idle && _sequence.atEnd()) {
        if (!_drain.isActive()) {
            _drainClock.start();
            _drain.start();
        }
    } else if (_sink->state() == audio::DeviceState::stopped && _sink->failed()) {
        _drain.stop();
        _setState(PlayerState::idle);
    }
}

void QtAudioPlayer::_checkDrained()
{
    const qint64 totalUSecs = _sequence.size() * 1000000 / wav::bytesPerSecond;
    // An output that stops counting must not keep the sequence "playing" for ever.
    if (!_sink || _sink->processedUSecs() >= totalUSecs || _drainClock.elapsed() > _drainLimitMs) {
        _drain.stop();
        _setState(PlayerState::completed);
    }
}

void QtAudioPlayer::_endSequence()
{
    _drain.stop();
    if (!_sink)
        return;
    // Moved out first: the sink's stop reports a state change, which must find no sequence.
    auto sink = std::move(_sink);
    sink->stop();
    _sequence.close();
    _sequence.setData(QByteArray());
}

} // namespace kestrune
