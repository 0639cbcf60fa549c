#pragma once

#include <QObject>
#include <QString>

namespace kestrune {

// The platform's text-to-speech as the dictionary sheet needs it. The screen that speaks owns
// its engine and stops it when it closes.
class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void stop() = 0;
    // A BCP 47 language tag such as "en-US" or "en-GB".
    virtual void setLanguage(const QString& language) = 0;
    // 0 slowest to 1 fastest; 0.5 is the voice's normal pace.
    virtual void setSpeechRate(double rate) = 0;
    // Starts speaking and returns; raises a StateError when the engine cannot speak at all.
    virtual void speak(const QString& text) = 0;
};

} // namespace kestrune
