/*
 * Logs the text before checking failSpeak, so a request that throws StateError is recorded too.
 */
#include "support/fake_speech_engine.h"

#include "core/util/app_exception.h"

namespace kestrune::test {

void FakeSpeechEngine::speak(const QString& text)
{
    calls << QStringLiteral("speak ") + text;
    if (failSpeak)
        throw StateError(QStringLiteral("Text-to-speech is not available."));
}

} // namespace kestrune::test
