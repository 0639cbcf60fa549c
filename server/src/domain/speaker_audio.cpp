#include "domain/speaker_audio.h"

#include "base/problem.h"
#include "scoring/scoring_gate.h"
#include "store/speaker_audio_source.h"

namespace kestrune::server {

namespace {

// Lengths of videos kept for refusing spans past their end before fetching; past this many the
// list starts again.
constexpr size_t mostVideoLengths = 4096;

} // namespace

SpeakerAudio::SpeakerAudio(const SpeakerAudioSource* source, size_t cacheBytes, ScoringGate& fetches)
    : _source(source), _cacheBytes(cacheBytes), _fetches(fetches)
{
}

void SpeakerAudio::checkRange(std::int64_t startMs, std::int64_t endMs)
{
    if (startMs < 0)
        throw Problem(ProblemKind::malformed, "start_ms must be 0 or more.");
    if (endMs <= startMs)
        throw Problem(ProblemKind::malformed, "end_ms must be later than start_ms.");
    if (endMs - startMs > longestSpanMs)
        throw Problem(ProblemKind::malformed, "The span is longer than 60 seconds: ask for one sentence at a time.");
}

void SpeakerAudio::checkEnd(const std::string& videoId, std::int64_t endMs, std::int64_t videoMs) const
{
    if (endMs > videoMs + endSlackMs)
        throw Problem(ProblemKind::malformed, "The span ends past the end of the video, which is " + std::to_string((videoMs + 500) / 1000) +
                                                  " seconds long.");
}

size_t SpeakerAudio::keptBytes() const
{
    std::lock_guard guard(_lock);
    return _keptBytes;
}

void SpeakerAudio::keep(const Key& key, std::shared_ptr<const Recording> audio)
{
    const size_t bytes = audio->samples.size() * sizeof(std::int16_t);
    if (bytes > _cacheBytes)
        return;
    if (_byKey.count(key))
        return;
    _kept.emplace_front(key, std::move(audio));
    _byKey[key] = _kept.begin();
    _keptBytes += bytes;
    while (_keptBytes > _cacheBytes) {
        _keptBytes -= _kept.back().second->samples.size() * sizeof(std::int16_t);
        _byKey.erase(_kept.back().first);
        _kept.pop_back();
    }
}

std::shared_ptr<const Recording> SpeakerAudio::span(const std::string& videoId, std::int64_t startMs, std::int64_t endMs)
{
    checkRange(startMs, endMs);
    if (!_source)
        throw Problem(ProblemKind::notFound, "The speaker's audio is turned off on this server.");
    const Key key = videoId + ":" + std::to_string(startMs) + "-" + std::to_string(endMs);
    std::promise<std::shared_ptr<const Recording>> fetched;
    std::shared_future<std::shared_ptr<const Recording>> theirs;
    {
        std::lock_guard guard(_lock);
        if (const auto length = _videoMs.find(videoId); length != _videoMs.end())
            checkEnd(videoId, endMs, length->second);
        if (const auto kept = _byKey.find(key); kept != _byKey.end()) {
            _kept.splice(_kept.begin(), _kept, kept->second);
            return kept->second->second;
        }
        if (const auto pending = _fetching.find(key); pending != _fetching.end())
            theirs = pending->second;
        else
            _fetching[key] = fetched.get_future().share();
    }
    // Another request fetches the very span: its outcome is this one's too.
    if (theirs.valid())
        return theirs.get();
    try {
        FetchedSpan span;
        {
            const ScoringGate::Ticket turn = _fetches.enter();
            span = _source->fetch(videoId, startMs, endMs);
        }
        std::lock_guard guard(_lock);
        if (span.videoMs) {
            if (_videoMs.size() >= mostVideoLengths)
                _videoMs.clear();
            _videoMs[videoId] = *span.videoMs;
            checkEnd(videoId, endMs, *span.videoMs);
        }
        if (span.audio.samples.empty())
            throw Problem(ProblemKind::malformed, "The span holds no audio of the video.");
        auto audio = std::make_shared<const Recording>(std::move(span.audio));
        keep(key, audio);
        _fetching.erase(key);
        fetched.set_value(audio);
        return audio;
    } catch (...) {
        std::lock_guard guard(_lock);
        _fetching.erase(key);
        fetched.set_exception(std::current_exception());
        throw;
    }
}

} // namespace kestrune::server
