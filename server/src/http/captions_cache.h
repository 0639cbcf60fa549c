#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune::server {

// Caption answers made once per video and revision of its captions, shared by every request for
// them (those that come while one is made wait for it), and bounded in memory: past
// `capacityBytes` the least recently used go. Answers of captions without a revision (the video
// service's) are made again after `freshFor`. A failure is not kept.
class CaptionsCache {
public:
    using Text = std::shared_ptr<const std::string>;

    explicit CaptionsCache(size_t capacityBytes = 64u * 1024 * 1024, std::chrono::seconds freshFor = std::chrono::minutes(10));

    // The answer of videoId at `revision`, made by `make` unless it is kept or being made.
    Text get(const std::string& videoId, const std::string& revision, const std::function<std::string()>& make);

private:
    struct Entry {
        std::string revision;
        Text text;
        std::chrono::steady_clock::time_point made;
        std::list<std::string>::iterator used; // in _recent
    };

    void keep(const std::string& key, const std::string& revision, const Text& text);

    const size_t _capacity;
    const std::chrono::seconds _freshFor;
    std::mutex _lock;
    std::map<std::string, Entry> _entries;
    std::list<std::string> _recent; // most recently used first
    size_t _bytes = 0;
    std::map<std::string, std::shared_future<Text>> _making; // by video id and revision
};

} // namespace kestrune::server
