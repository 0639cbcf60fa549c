#include "core/util/pending_work.h"

#include "core/util/async.h"

#include <QPointer>
#include <QTimer>

namespace kestrune {

PendingWork::Token PendingWork::hold()
{
    ++_count;
    emit countChanged(_count);
    QPointer<PendingWork> self(this);
    return Token(nullptr, [self](void*) {
        if (self)
            self->_release();
    });
}

void PendingWork::_release()
{
    --_count;
    emit countChanged(_count);
}

QCoro::Task<bool> PendingWork::whenIdle(std::chrono::milliseconds limit)
{
    if (idle())
        co_return true;
    Completer<bool> done;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done]() mutable { done.complete(false); });
    const auto watch = connect(this, &PendingWork::countChanged, this, [done](int count) mutable {
        if (count == 0)
            done.complete(true);
    });
    // The owner going ends the wait too: nothing is left to wait for.
    const auto gone = connect(this, &QObject::destroyed, [done]() mutable { done.complete(true); });
    QPointer<PendingWork> self(this);
    timer.start(limit);
    const bool idleNow = co_await done;
    if (self) {
        disconnect(watch);
        disconnect(gone);
    }
    co_return idleNow;
}

} // namespace kestrune
