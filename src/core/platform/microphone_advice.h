#pragma once

#include <QString>

namespace kestrune {

// Where this platform lets a learner choose, unmute or allow the microphone, as a sentence.
QString microphoneAdvice();
// A device name for a sentence: “name”, or "(unnamed)".
QString quotedDevice(const QString& name);
// What the learner reads when the system refuses the microphone to the program.
QString microphoneBlockedText();

} // namespace kestrune
