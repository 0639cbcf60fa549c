#include "http/captions_cache.h"

namespace kestrune::server {

CaptionsCache::CaptionsCache(size_t capacityBytes, std::chrono::seconds freshFor) : _capacity(capacityBytes), _freshFor(freshFor) {}

CaptionsCache::Text CaptionsCache::get(const std::string& videoId, const std::string& revision, const std::function<std::string()>& make)
{
    const auto now = std::chrono::steady_clock::now();
    const std::string making = videoId + "\n" + revision;
    std::promise<Text> promise;
    {
        std::unique_lock guard(_lock);
        const auto it = _entries.find(videoId);
        if (it != _entries.end() && it->second.revision == revision && (!revision.empty() || now - it->second.made < _freshFor)) {
            _recent.splice(_recent.begin(), _recent, it->second.used);
            return it->second.text;
        }
        if (const auto pending = _making.find(making); pending != _making.end()) {
            const std::shared_future<Text> wait = pending->second;
            guard.unlock();
            return wait.get(); // rethrows the maker's failure
        }
        _making.emplace(making, promise.get_future().share());
    }
    try {
        const Text text = std::make_shared<const std::string>(make());
        std::lock_guard guard(_lock);
        keep(videoId, revision, text);
        _making.erase(making);
        promise.set_value(text);
        return text;
    } catch (...) {
        std::lock_guard guard(_lock);
        _making.erase(making);
        promise.set_exception(std::current_exception());
        throw;
    }
}

void CaptionsCache::keep(const std::string& key, const std::string& revision, const Text& text)
{
    if (const auto old = _entries.find(key); old != _entries.end()) {
        _bytes -= old->second.text->size();
        _recent.erase(old->second.used);
        _entries.erase(old);
    }
    // An answer larger than the whole cache is served, not kept.
    if (text->size() > _capacity)
        return;
    while (_bytes + text->size() > _capacity && !_recent.empty()) {
        const auto last = _entries.find(_recent.back());
        _bytes -= last->second.text->size();
        _entries.erase(last);
        _recent.pop_back();
    }
    _recent.push_front(key);
    _entries.emplace(key, Entry{revision, text, std::chrono::steady_clock::now(), _recent.begin()});
    _bytes += text->size();
}

} // namespace kestrune::server
