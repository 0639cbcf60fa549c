#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <functional>

class QIODevice;

namespace kestrune::audio {

// Qt Multimedia and Qt TextToSpeech live in the audio module (audio_module.cpp), which the
// program loads when it first records, plays or speaks, so a start that does none of that
// never pays for them. These are the module's devices; only Qt Core and standard types cross
// between the two, and the module is never unloaded. Every device works in the one recording
// format (16 kHz mono 16-bit PCM).

// How a device stands, as Qt Multimedia tells it.
enum class DeviceState { active, suspended, stopped, idle };

// A QMediaPlayer with its QAudioOutput, for files and web addresses.
class MediaPlayback {
public:
    enum class Status { noMedia, loading, loaded, stalled, buffering, buffered, endOfMedia, invalid };

    virtual ~MediaPlayback() = default;
    virtual void setSource(const QUrl& url) = 0;
    virtual QUrl source() const = 0;
    virtual Status status() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool hasError() const = 0;
    virtual QString errorString() const = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setPosition(qint64 positionMs) = 0;
    virtual qint64 position() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

struct MediaPlaybackCallbacks {
    std::function<void()> statusChanged; // media status or playing state
    std::function<void(qint64 positionMs)> positionChanged;
    std::function<void()> failed;
};

// A QAudioSink on the default output, pulling from a device the caller keeps open.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // False when the output could not be opened.
    virtual bool start(QIODevice* samples) = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
    virtual qint64 processedUSecs() const = 0;
    virtual DeviceState state() const = 0;
    virtual bool failed() const = 0;
};

// A QAudioSource on the default input.
class SoundInput {
public:
    virtual ~SoundInput() = default;
    // The device its samples arrive on; null when the input could not be opened.
    virtual QIODevice* start() = 0;
    virtual void stop() = 0;
};

// A QTextToSpeech with the system's default engine.
class Voice {
public:
    virtual ~Voice() = default;
    virtual void say(const QString& text) = 0;
    virtual void stop() = 0;
    virtual QList<QLocale> availableLocales() const = 0;
    virtual QLocale locale() const = 0;
    virtual void setLocale(const QLocale& locale) = 0;
    virtual double rate() const = 0;
    virtual void setRate(double rate) = 0;
    // The engine cannot speak; errorString() may say why.
    virtual bool hasFailed() const = 0;
    virtual QString errorString() const = 0;
};

// The default input as the recorder needs it.
enum class InputCheck { missing, formatUnsupported, usable };

// The module's one exported table.
struct Module {
    InputCheck (*checkDefaultInput)();
    SoundInput* (*openDefaultInput)();
    SoundOutput* (*openDefaultOutput)(std::function<void()> stateChanged);
    MediaPlayback* (*createPlayback)(const MediaPlaybackCallbacks& callbacks);
    Voice* (*createVoice)();
    // The default input's name as the system shows it; empty when there is none.
    QString (*defaultInputName)();
};

using GetModule = const Module* (*)();
inline constexpr const char* getModuleSymbol = "kestruneAudioModule";

// The loaded module's table; loads it at the first call. Raises a StateError when the
// module cannot be loaded.
const Module& module();

} // namespace kestrune::audio
