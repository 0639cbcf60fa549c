// The audio module: the only code that touches Qt Multimedia and Qt TextToSpeech. Built as a
// module of its own and loaded by the program at its first recording, playback or speech.
#include "core/audio/wav_format.h"
#include "core/platform/audio_module.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTextToSpeech>

#include <memory>

namespace kestrune::audio {

namespace {

// Shared by the sound input, the sound output and checkDefaultInput, so the check tests the very
// format that recording later opens with.
QAudioFormat recordingFormat()
{
    QAudioFormat format;
    format.setSampleRate(wav::sampleRate);
    format.setChannelCount(wav::channelCount);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

DeviceState deviceState(QAudio::State state)
{
    switch (state) {
    case QAudio::ActiveState: return DeviceState::active;
    case QAudio::SuspendedState: return DeviceState::suspended;
    case QAudio::StoppedState: return DeviceState::stopped;
    case QAudio::IdleState: return DeviceState::idle;
    }
    // Reached only by a value outside the four cases, which then counts as stopped.
    return DeviceState::stopped;
}

// Joins a player to its output and wires the callbacks once, at construction. Each callback is
// copied into its connection, so the caller's struct need not outlive the constructor. An empty
// callback is left unconnected, because calling an empty std::function throws.
class QtMediaPlayback final : public MediaPlayback {
public:
    explicit QtMediaPlayback(const MediaPlaybackCallbacks& callbacks)
    {
        // The player does not take ownership of the output, and without one it would play no
        // sound.
        _player.setAudioOutput(&_output);
        if (callbacks.statusChanged) {
            // Playing state and media status share one callback, so a single step such as reaching
            // the end can call it more than once. The receiver should read status() and
            // isPlaying() afresh rather than count calls.
            QObject::connect(&_player, &QMediaPlayer::playbackStateChanged, &_player, [f = callbacks.statusChanged] { f(); });
            QObject::connect(&_player, &QMediaPlayer::mediaStatusChanged, &_player, [f = callbacks.statusChanged] { f(); });
        }
        if (callbacks.positionChanged)
            QObject::connect(&_player, &QMediaPlayer::positionChanged, &_player, callbacks.positionChanged);
        if (callbacks.failed)
            QObject::connect(&_player, &QMediaPlayer::errorOccurred, &_player, [f = callbacks.failed] { f(); });
    }

    void setSource(const QUrl& url) override { _player.setSource(url); }
    QUrl source() const override { return _player.source(); }

    Status status() const override
    {
        switch (_player.mediaStatus()) {
        case QMediaPlayer::NoMedia: return Status::noMedia;
        case QMediaPlayer::LoadingMedia: return Status::loading;
        case QMediaPlayer::LoadedMedia: return Status::loaded;
        case QMediaPlayer::StalledMedia: return Status::stalled;
        case QMediaPlayer::BufferingMedia: return Status::buffering;
        case QMediaPlayer::BufferedMedia: return Status::buffered;
        case QMediaPlayer::EndOfMedia: return Status::endOfMedia;
        case QMediaPlayer::InvalidMedia: return Status::invalid;
        }
        return Status::invalid;
    }

    bool isPlaying() const override { return _player.playbackState() == QMediaPlayer::PlayingState; }
    bool hasError() const override { return _player.error() != QMediaPlayer::NoError; }
    QString errorString() const override { return _player.errorString(); }
    void setVolume(double volume) override { _output.setVolume(float(volume)); }
    void setPosition(qint64 positionMs) override { _player.setPosition(positionMs); }
    qint64 position() const override { return _player.position(); }
    void play() override { _player.play(); }
    void stop() override { _player.stop(); }

private:
    // The output first: the player refers to it until the player is gone.
    QAudioOutput _output;
    QMediaPlayer _player;
};

// Plays raw samples in the recording format, with no file header or decoding involved. The default
// output is looked up once, when the object is made.
class QtSoundOutput final : public SoundOutput {
public:
    explicit QtSoundOutput(std::function<void()> stateChanged)
        : _sink(QMediaDevices::defaultAudioOutput(), recordingFormat())
    {
        if (stateChanged)
            QObject::connect(&_sink, &QAudioSink::stateChanged, &_sink, [f = std::move(stateChanged)] { f(); });
    }

    bool start(QIODevice* samples) override
    {
        // In this pull mode the sink reads from samples by itself as playback goes on. The result
        // below therefore covers only the opening; a later error shows through failed().
        _sink.start(samples);
        return _sink.error() == QAudio::NoError;
    }
    void stop() override { _sink.stop(); }
    void setVolume(double volume) override { _sink.setVolume(volume); }
    qint64 processedUSecs() const override { return _sink.processedUSecs(); }
    DeviceState state() const override { return deviceState(_sink.state()); }
    bool failed() const override { return _sink.error() != QAudio::NoError; }

private:
    QAudioSink _sink;
};

class QtSoundInput final : public SoundInput {
public:
    QtSoundInput() : _source(QMediaDevices::defaultAudioInput(), recordingFormat()) {}

    QIODevice* start() override
    {
        QIODevice* input = _source.start();
        // Both tests are needed: a device may be returned although the source reports an error.
        // The device belongs to _source and becomes invalid once the stream is stopped or started
        // again, so the caller must not delete it or keep it past stop().
        return input && _source.error() == QAudio::NoError ? input : nullptr;
    }
    void stop() override { _source.stop(); }

private:
    QAudioSource _source;
};

// Passes each call straight to the engine. Speech is asynchronous, so say() returns before the
// text has been spoken. Rates are on the QTextToSpeech scale from -1.0 to 1.0, where 0.0 is normal
// speed.
class QtVoice final : public Voice {
public:
    void say(const QString& text) override { _engine.say(text); }
    void stop() override { _engine.stop(); }
    QList<QLocale> availableLocales() const override { return _engine.availableLocales(); }
    QLocale locale() const override { return _engine.locale(); }
    void setLocale(const QLocale& locale) override { _engine.setLocale(locale); }
    double rate() const override { return _engine.rate(); }
    void setRate(double rate) override { _engine.setRate(rate); }
    bool hasFailed() const override { return _engine.state() == QTextToSpeech::Error; }
    QString errorString() const override { return _engine.errorString(); }

private:
    QTextToSpeech _engine;
};

// Asks about the default input without opening it, so a usable result does not promise that
// QtSoundInput::start() will succeed.
InputCheck checkDefaultInput()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return InputCheck::missing;
    return device.isFormatSupported(recordingFormat()) ? InputCheck::usable : InputCheck::formatUnsupported;
}

const Module table = {
    checkDefaultInput,
    []() -> SoundInput* { return new QtSoundInput; },
    [](std::function<void()> stateChanged) -> SoundOutput* { return new QtSoundOutput(std::move(stateChanged)); },
    [](const MediaPlaybackCallbacks& callbacks) -> MediaPlayback* { return new QtMediaPlayback(callbacks); },
    []() -> Voice* { return new QtVoice; },
    []() -> QString { return QMediaDevices::defaultAudioInput().description(); },
};

} // namespace

} // namespace kestrune::audio

// C linkage keeps the exported name unmangled, so it matches the text in getModuleSymbol; renaming
// one means renaming the other.
extern "C" Q_DECL_EXPORT const kestrune::audio::Module* kestruneAudioModule()
{
    return &kestrune::audio::table;
}
