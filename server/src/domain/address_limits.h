#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune::server {

// Counts events per client address in a sliding window, in memory (each server its own): at
// most `limit` per address in `windowSeconds`. Bounded: past `addresses` known addresses the
// ones whose events are all gone are forgotten first, then the one seen longest ago.
class AddressLimits {
public:
    AddressLimits(int limit, std::int64_t windowSeconds, size_t addresses = 100'000);

    // Counts one event of the address at `now` unless it is at its limit; returns whether it
    // counted. An empty address (not known) counts under one shared name.
    bool take(const std::string& address, std::int64_t now);
    // Takes back one event counted at `at` (the attempt turned out not to count).
    void giveBack(const std::string& address, std::int64_t at);
    // Seconds until the address may count again; 0 when it may now.
    std::int64_t waitSeconds(const std::string& address, std::int64_t now);

    int limit() const { return _limit; }

private:
    void forgetOld(std::deque<std::int64_t>& events, std::int64_t now) const;
    void makeRoom(std::int64_t now);

    const int _limit;
    const std::int64_t _window;
    const size_t _addresses;
    std::mutex _lock;
    std::map<std::string, std::deque<std::int64_t>> _events;
};

} // namespace kestrune::server
