#pragma once

#include "core/platform/audio_module.h"
#include "core/platform/speech_engine.h"

#include <memory>

namespace kestrune {

// Text-to-speech through Qt TextToSpeech (flite on Linux, WinRT or SAPI on Windows), in the
// audio module. The engine is created at the first use, so a sheet that never speaks loads no
// voice.
class QtSpeechEngine final : public SpeechEngine {
    Q_OBJECT
public:
    explicit QtSpeechEngine(QObject* parent = nullptr);
    ~QtSpeechEngine() override;

    void stop() override;
    void setLanguage(const QString& language) override;
    void setSpeechRate(double rate) override;
    void speak(const QString& text) override;

    // Our 0…1 scale with 0.5 as normal pace, on Qt's −1…1 with 0 as normal.
    static double qtRateFor(double rate);
    // "en-US" as the locale Qt speaks in.
    static QLocale localeFor(const QString& language);

    // The engine, made now if it was not yet.
    audio::Voice& engine();

private:
    std::unique_ptr<audio::Voice> _engine;
};

} // namespace kestrune
