#include "core/audio/safe_stop_recorder.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/util/with_timeout.h"

#include <QPointer>

namespace kestrune {

namespace {
using namespace std::chrono_literals;

// The recorder's stop; its owner may have released it meanwhile.
QCoro::Task<void> stopIfHeld(QPointer<AudioRecorder> recorder)
{
    if (!recorder)
        throw StateError(QStringLiteral("The microphone was released before it stopped."));
    auto path = co_await recorder->stop();
    Q_UNUSED(path); // callers keep the path they started with
}
} // namespace

QCoro::Task<void> safeStopRecorder(AudioRecorder& recorder, std::chrono::milliseconds stopLimit, StopTail tail)
{
    QPointer<AudioRecorder> guard(&recorder);
    co_await sleepAtLeast(120ms);
    if (!guard)
        co_return;
    const bool recording = co_await recorder.isRecording();
    // The recorder may have gone with its owner during the wait.
    if (!guard || !recording)
        co_return;

    // The stop runs on after a time-out: it is not cancelled.
    co_await withTimeout(stopIfHeld(guard), stopLimit,
                         QStringLiteral("Microphone stop timed out. Close other apps using the mic and try again."));
    if (tail == StopTail::wait)
        co_await sleepAtLeast(80ms);
}

} // namespace kestrune
