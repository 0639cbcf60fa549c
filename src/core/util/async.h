#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

// Starts a task that nobody awaits. An exception escaping it is written to the console
// with the operation's name instead of vanishing with the task.
void runDetached(QCoro::Task<void> task, const QString& operation);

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
// hands the lock to the next waiter on the next event-loop turn.
class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : _lock(lock) {}
        Guard(Guard&& other) noexcept : _lock(std::exchange(other._lock, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                _lock = std::exchange(other._lock, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release()
        {
            if (auto* lock = std::exchange(_lock, nullptr))
                lock->unlock();
        }

    private:
        AsyncLock* _lock = nullptr;
    };

    auto acquire()
    {
        struct Awaiter {
            AsyncLock* lock;
            bool await_ready() noexcept
            {
                if (lock->_held)
                    return false;
                lock->_held = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> h) { lock->_waiters.push_back(h); }
            Guard await_resume() noexcept { return Guard(lock); }
        };
        return Awaiter{this};
    }

    bool isHeld() const { return _held; }

private:
    void unlock()
    {
        if (_waiters.empty()) {
            _held = false;
            return;
        }
        // Ownership passes straight to the next waiter: _held stays true.
        auto next = _waiters.front();
        _waiters.pop_front();
        detail::resumeLater(next);
    }

    bool _held = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

} // namespace kestrune
