#pragma once

#include "core/platform/speech_engine.h"

#include <QStringList>

namespace kestrune::test {

// Text-to-speech that records what it was asked, in order ("stop", "language en-US",
// "rate 0.45", "speak hello"), and fails to speak on request.
class FakeSpeechEngine final : public SpeechEngine {
    Q_OBJECT
public:
    using SpeechEngine::SpeechEngine;

    void stop() override { calls << QStringLiteral("stop"); }
    void setLanguage(const QString& language) override { calls << QStringLiteral("language ") + language; }
    void setSpeechRate(double rate) override { calls << QStringLiteral("rate %1").arg(rate); }
    void speak(const QString& text) override;

    QStringList calls;
    bool failSpeak = false;
};

} // namespace kestrune::test
