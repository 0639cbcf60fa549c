#pragma once

#include "core/platform/audio_recorder.h"

#include <QCoroTask>

#include <chrono>

namespace kestrune {

// Ends a take without ever hanging the window: waits 120 ms so the last words reach the file,
// stops the recorder if it is recording, and raises a StateError ("Microphone stop timed
// out. ...") when the stop has not completed within stopLimit. The stop itself is left to
// finish. Errors of the recorder's own operations pass through unchanged. After a stop it waits
// another 80 ms so the audio device settles before it is used again; a caller whose next step
// leaves the device alone (sending the take to be scored) skips that wait with StopTail::skip.
enum class StopTail { wait, skip };
inline constexpr std::chrono::milliseconds recorderStopLimit{12000};
QCoro::Task<void> safeStopRecorder(AudioRecorder& recorder, std::chrono::milliseconds stopLimit = recorderStopLimit,
                                   StopTail tail = StopTail::wait);

} // namespace kestrune
