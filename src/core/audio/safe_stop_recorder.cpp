#include "core/audio/safe_stop_recorder.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QCoroTimer>
#include <QPointer>

namespace kestrune {

namespace {
using namespace std::chrono_literals;

struct StopOutcome {
    bool timedOut = false;
    std::exception_ptr error;
};

QCoro::Task<void> stopInto(QPointer<AudioRecorder> recorder, Completer<StopOutcome> outcome)
{
    std::exception_ptr error;
    try {
        if (!recorder)
            throw StateError(QStringLiteral("The microphone was released before it stopped."));
        auto path = co_await recorder->stop();
        Q_UNUSED(path); // callers keep the path they started with
    } catch (...) {
        error = std::current_exception();
    }
    StopOutcome stopped;
    stopped.error = error;
    outcome.complete(stopped);
}
} // namespace

QCoro::Task<void> safeStopRecorder(AudioRecorder& recorder, std::chrono::milliseconds stopLimit)
{
    QPointer<AudioRecorder> guard(&recorder);
    co_await sleepAtLeast(120ms);
    if (!guard)
        co_return;
    const bool recording = co_await recorder.isRecording();
    // The recorder may have gone with its owner during the wait.
    if (!guard || !recording)
        co_return;

    Completer<StopOutcome> outcome;
    // Runs on after a time-out: the stop request is not cancelled.
    auto stopping = stopInto(guard, outcome);
    Q_UNUSED(stopping);
    QTimer::singleShot(stopLimit, Qt::PreciseTimer, QCoreApplication::instance(), [outcome]() mutable {
        StopOutcome late;
        late.timedOut = true;
        outcome.complete(late);
    });
    const StopOutcome result = co_await outcome;
    if (result.timedOut)
        throw StateError(QStringLiteral("Microphone stop timed out. Close other apps using the mic and try again."));
    if (result.error)
        std::rethrow_exception(result.error);
    co_await sleepAtLeast(80ms);
}

} // namespace kestrune
