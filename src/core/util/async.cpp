#include "core/util/async.h"

#include "core/util/error_reporter.h"

#include <QCoroTimer>

namespace kestrune {

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, QString operation)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledException(std::current_exception(), operation);
    }
}
} // namespace

void runDetached(QCoro::Task<void> task, const QString& operation)
{
    // The returned task may be dropped: QCoro keeps a running coroutine alive until it ends.
    auto running = guarded(std::move(task), operation);
    Q_UNUSED(running);
}

QCoro::Task<void> sleepAtLeast(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

} // namespace kestrune
