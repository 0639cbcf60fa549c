#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrune {

// Starts a task that nobody awaits. An exception escaping it is written to the console
// with the operation's name instead of vanishing with the task.
void runDetached(QCoro::Task<void> task, const QString& operation);

// Waits at least the given time. Qt's default timers may fire up to 5 % early; this one
// does not, for waits whose length the program promises.
QCoro::Task<void> sleepAtLeast(std::chrono::milliseconds duration);

namespace detail {
// Resumes on the next turn of the event loop, so a completion never re-enters its caller.
inline void resumeLater(std::coroutine_handle<> handle)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
}
} // namespace detail

// A value that arrives later; one coroutine may co_await it. Completing twice keeps the first.
template <class T>
class Completer {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Completer() : _state(std::make_shared<State>()) {}

    bool isCompleted() const { return _state->value.has_value(); }

    void complete(T value)
    {
        if (_state->value)
            return;
        _state->value = std::move(value);
        if (auto waiter = std::exchange(_state->waiter, {}))
            detail::resumeLater(waiter);
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{_state};
    }

private:
    std::shared_ptr<State> _state;
};

// Mutual exclusion between coroutines on one thread. The guard releases on destruction and
// hands the lock to the next waiter on the next event-loop turn. Guards and waiters share the
// lock's state, so a guard that outlives its lock's owner releases safely.
class AsyncLock {
    struct State {
        bool held = false;
        std::deque<std::coroutine_handle<>> waiters;

        void unlock()
        {
            if (waiters.empty()) {
                held = false;
                return;
            }
            // Ownership passes straight to the next waiter: held stays true.
            auto next = waiters.front();
            waiters.pop_front();
            detail::resumeLater(next);
        }
    };

public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<State> state) : _state(std::move(state)) {}
        Guard(Guard&& other) noexcept : _state(std::exchange(other._state, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                _state = std::exchange(other._state, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release()
        {
            if (auto state = std::exchange(_state, nullptr))
                state->unlock();
        }

    private:
        std::shared_ptr<State> _state;
    };

    auto acquire()
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() noexcept
            {
                if (state->held)
                    return false;
                state->held = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            Guard await_resume() noexcept { return Guard(state); }
        };
        return Awaiter{_state};
    }

    bool isHeld() const { return _state->held; }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// What a finished task left: its value, or the error it raised.
template <class T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
    bool ok() const { return !failure; }
};

template <>
struct Settled<void> {
    std::exception_ptr failure;
    bool ok() const { return !failure; }
};

// Waits for the task and turns its end into a value-or-error, so callers need no try block
// around a wait. Only the wait sits in the try block: GCC 12 mis-destroys locals on a
// co_return inside one.
template <class T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out.value = co_await std::move(task);
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

// The failure as an E when it is one, else nothing; for callers that handle one kind of
// failure from settle() and pass the others on.
template <class E>
std::optional<E> failureAs(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const E& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kestrune
