#include "scoring/scoring_gate.h"

#include "base/problem.h"

#include <algorithm>

namespace kestrune::server {

namespace {
constexpr int retryAfterSeconds = 5;

} // namespace

Problem ScoringGate::busy() const
{
    return Problem(ProblemKind::busy,
                   _busyDetail.empty() ? "The server is scoring as many recordings as it can. Try again in a few seconds." : _busyDetail)
        .retryAfter(retryAfterSeconds);
}

ScoringGate::Ticket::~Ticket()
{
    // A moved-from ticket has a null gate, so a slot is given back only once.
    if (_gate)
        _gate->leave();
}

ScoringGate::ScoringGate(size_t slots, size_t queue, std::chrono::milliseconds longestWait, std::string busyDetail)
    : _slots(std::max<size_t>(slots, 1)), _queue(queue), _longestWait(longestWait), _busyDetail(std::move(busyDetail))
{
}

ScoringGate::Ticket ScoringGate::enter()
{
    std::unique_lock guard(_lock);
    if (_running < _slots) {
        ++_running;
        return Ticket(*this);
    }
    if (_waiting >= _queue)
        throw busy();
    ++_waiting;
    const bool got = _freed.wait_for(guard, _longestWait, [this] { return _running < _slots; });
    // Done before the throw, so a caller that timed out frees its place in the queue.
    --_waiting;
    if (!got)
        throw busy();
    ++_running;
    return Ticket(*this);
}

void ScoringGate::leave()
{
    {
        std::lock_guard guard(_lock);
        --_running;
    }
    _freed.notify_one();
}

} // namespace kestrune::server
