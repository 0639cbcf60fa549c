#pragma once

#include "core/platform/audio_recorder.h"

#include <QCoroTask>

#include <chrono>

namespace kestrune {

// Ends a take without ever hanging the window: waits 120 ms so the last words reach the file,
// stops the recorder if it is recording, and raises a StateError ("Microphone stop timed
// out. ...") when the stop has not completed within stopLimit. The stop itself is left to
// finish. Errors of the recorder's own operations pass through unchanged.
QCoro::Task<void> safeStopRecorder(AudioRecorder& recorder,
                                   std::chrono::milliseconds stopLimit = std::chrono::seconds(12));

} // namespace kestrune
