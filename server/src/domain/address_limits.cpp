#include "domain/address_limits.h"

#include <algorithm>

namespace kestrune::server {

AddressLimits::AddressLimits(int limit, std::int64_t windowSeconds, size_t addresses)
    : _limit(std::max(limit, 1)), _window(windowSeconds), _addresses(std::max<size_t>(addresses, 1))
{
}

void AddressLimits::forgetOld(std::deque<std::int64_t>& events, std::int64_t now) const
{
    while (!events.empty() && events.front() <= now - _window)
        events.pop_front();
}

void AddressLimits::makeRoom(std::int64_t now)
{
    for (auto it = _events.begin(); it != _events.end();) {
        forgetOld(it->second, now);
        it = it->second.empty() ? _events.erase(it) : std::next(it);
    }
    while (_events.size() >= _addresses) {
        auto oldest = std::min_element(_events.begin(), _events.end(),
                                       [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
        _events.erase(oldest);
    }
}

bool AddressLimits::take(const std::string& address, std::int64_t now)
{
    std::lock_guard guard(_lock);
    auto it = _events.find(address);
    if (it == _events.end()) {
        if (_events.size() >= _addresses)
            makeRoom(now);
        it = _events.emplace(address, std::deque<std::int64_t>()).first;
    }
    forgetOld(it->second, now);
    if (int(it->second.size()) >= _limit)
        return false;
    it->second.push_back(now);
    return true;
}

void AddressLimits::giveBack(const std::string& address, std::int64_t at)
{
    std::lock_guard guard(_lock);
    const auto it = _events.find(address);
    if (it == _events.end())
        return;
    const auto event = std::find(it->second.rbegin(), it->second.rend(), at);
    if (event != it->second.rend())
        it->second.erase(std::next(event).base());
}

std::int64_t AddressLimits::waitSeconds(const std::string& address, std::int64_t now)
{
    std::lock_guard guard(_lock);
    const auto it = _events.find(address);
    if (it == _events.end())
        return 0;
    forgetOld(it->second, now);
    if (int(it->second.size()) < _limit)
        return 0;
    return std::max<std::int64_t>(1, it->second.front() + _window - now);
}

} // namespace kestrune::server
