#pragma once

#include "base/wav_audio.h"

#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune::server {

class ScoringGate;
class SpeakerAudioSource;

// The speaker's own audio of a video's span, as the learner shadows it. Spans are kept in memory
// up to a size limit, the one used longest ago going first; a span asked for while it is being
// fetched waits for that fetch instead of starting another. Fetches take turns at their own gate,
// apart from scoring's.
class SpeakerAudio {
public:
    static constexpr std::int64_t longestSpanMs = 60'000;
    // A video's length is known to whole seconds: a span may end up to this far past it.
    static constexpr std::int64_t endSlackMs = 1'000;

    // source null: the speaker's audio is turned off on this server.
    SpeakerAudio(const SpeakerAudioSource* source, size_t cacheBytes, ScoringGate& fetches);

    bool enabled() const { return _source != nullptr; }

    // Throws a malformed Problem (with its sentence) for a span that ends before it starts, starts
    // before 0 or is longer than 60 s.
    static void checkRange(std::int64_t startMs, std::int64_t endMs);

    // The span's audio. Throws Problem: malformed for a bad range or one past the video's end,
    // notFound when the speaker's audio is off or cannot be had, busy when the fetches' gate is
    // full, and what fetching throws.
    std::shared_ptr<const Recording> span(const std::string& videoId, std::int64_t startMs, std::int64_t endMs);

    // What the kept spans hold, in bytes of samples.
    size_t keptBytes() const;

private:
    using Key = std::string;
    void keep(const Key& key, std::shared_ptr<const Recording> audio);
    void checkEnd(const std::string& videoId, std::int64_t endMs, std::int64_t videoMs) const;

    const SpeakerAudioSource* _source;
    const size_t _cacheBytes;
    ScoringGate& _fetches;
    mutable std::mutex _lock; // guards what follows
    std::list<std::pair<Key, std::shared_ptr<const Recording>>> _kept; // most recently used first
    std::map<Key, decltype(_kept)::iterator> _byKey;
    size_t _keptBytes = 0;
    std::map<Key, std::shared_future<std::shared_ptr<const Recording>>> _fetching;
    std::map<std::string, std::int64_t> _videoMs; // lengths of videos seen, for refusing early
};

} // namespace kestrune::server
