#pragma once

#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <type_traits>

namespace kestrune {

namespace detail {
template <class T>
QCoro::Task<void> settleInto(QCoro::Task<T> task, Completer<std::optional<Settled<T>>> done)
{
    auto settled = co_await settle(std::move(task));
    done.complete(std::move(settled));
}
} // namespace detail

// The task's value or error, or a TimeoutError with timeoutText once the limit has passed. The
// task is not cancelled: it runs on and its late answer is dropped.
template <class T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString timeoutText)
{
    Completer<std::optional<Settled<T>>> done;
    runDetached(detail::settleInto(std::move(task), done), QStringLiteral("Wait with a time limit"));
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done]() mutable { done.complete(std::nullopt); });
    timer.start(limit);
    auto outcome = co_await done;
    if (!outcome)
        throw TimeoutError(timeoutText);
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

} // namespace kestrune
