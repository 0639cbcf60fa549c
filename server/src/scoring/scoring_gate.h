#pragma once

#include "base/problem.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace kestrune::server {

// At most `slots` recordings scored (or passwords hashed) at once and at most `queue` waiting for
// a slot; anyone past that is told to come back later (a busy Problem with a Retry-After).
class ScoringGate {
public:
    // Holds a slot until it goes out of scope.
    class Ticket {
    public:
        explicit Ticket(ScoringGate& gate) : _gate(&gate) {}
        Ticket(Ticket&& other) noexcept : _gate(other._gate) { other._gate = nullptr; }
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        ScoringGate* _gate;
    };

    // busyDetail: the sentence of the busy Problem; empty: one about scoring recordings.
    ScoringGate(size_t slots, size_t queue, std::chrono::milliseconds longestWait = std::chrono::seconds(30), std::string busyDetail = {});

    // Waits for a slot; throws a busy Problem when the queue is full or the wait runs out.
    Ticket enter();

    size_t slots() const { return _slots; }

private:
    void leave();
    Problem busy() const;

    const size_t _slots;
    const size_t _queue;
    const std::chrono::milliseconds _longestWait;
    const std::string _busyDetail;
    std::mutex _lock;
    std::condition_variable _freed;
    size_t _running = 0;
    size_t _waiting = 0;
};

} // namespace kestrune::server
