/*
 * Speaks text through a voice that engine() creates on demand and keeps for later calls. Setting
 * the language or rate, or speaking, creates it; stop() and the destructor only touch one that
 * already exists, so silencing an unused engine loads nothing.
 */
#include "core/platform/qt_speech_engine.h"

#include "core/util/app_exception.h"

#include <QLocale>

#include <algorithm>

namespace kestrune {

QtSpeechEngine::QtSpeechEngine(QObject* parent) : SpeechEngine(parent) {}

QtSpeechEngine::~QtSpeechEngine()
{
    if (_engine)
        _engine->stop();
}

audio::Voice& QtSpeechEngine::engine()
{
    if (!_engine)
        _engine.reset(audio::module().createVoice());
    return *_engine;
}

// Maps 0.5 to 0, 0.75 to 0.5 and 0 to -1; a rate above 1 is held at 1.
double QtSpeechEngine::qtRateFor(double rate)
{
    return std::clamp((rate - 0.5) * 2.0, -1.0, 1.0);
}

QLocale QtSpeechEngine::localeFor(const QString& language)
{
    // The replacement works on a copy, turning "en-US" into "en_US" and leaving the caller's
    // string alone.
    return QLocale(QString(language).replace(QLatin1Char('-'), QLatin1Char('_')));
}

void QtSpeechEngine::stop()
{
    if (_engine)
        _engine->stop();
}

void QtSpeechEngine::setLanguage(const QString& language)
{
    audio::Voice& tts = engine();
    const QLocale locale = localeFor(language);
    // A voice of the language when the engine has one; otherwise it keeps its own.
    if (tts.availableLocales().contains(locale))
        tts.setLocale(locale);
}

void QtSpeechEngine::setSpeechRate(double rate)
{
    engine().setRate(qtRateFor(rate));
}

void QtSpeechEngine::speak(const QString& text)
{
    audio::Voice& tts = engine();
    // Checked before speaking, so that an unusable engine raises an error instead of staying
    // silent.
    if (tts.hasFailed()) {
        const QString reason = tts.errorString();
        throw StateError(reason.isEmpty() ? QStringLiteral("Text-to-speech is not available.")
                                          : QStringLiteral("Text-to-speech is not available: %1").arg(reason));
    }
    tts.say(text);
}

} // namespace kestrune
