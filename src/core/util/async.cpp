#include "core/util/async.h"

#include "core/util/error_reporter.h"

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

} // namespace kestrune
