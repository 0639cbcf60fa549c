#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

struct TimedWord {
    std::string text;
    long long startMs = 0; // on the video's timeline
    long long endMs = 0;
};

// One caption cue as a file gives it; words carry their own times when the format has them.
struct Cue {
    long long startMs = 0;
    long long endMs = 0;
    std::string text;
    std::vector<TimedWord> words;
};

// Times past this are no caption's: a cue or word timed outside 0 to 100 hours is dropped.
constexpr long long latestCaptionMs = 100LL * 3600 * 1000;
// A caption line longer than this is dropped: no cue shows that much text.
constexpr size_t longestCaptionLine = 4096;
// The most a caption file may hold; a larger one is refused, not read.
constexpr size_t largestCaptionFile = 16u * 1024 * 1024;
// JSON nested deeper than this is no caption file.
constexpr size_t deepestCaptionJson = 32;

// Plain scanners, no regular expressions: any line of any length is read in linear time.
std::vector<Cue> parseVtt(const std::string& text);
std::vector<Cue> parseSrt(const std::string& text);
// YouTube's json3 caption format: events with segs and their offsets. Text that is not JSON
// holds no cues.
std::vector<Cue> parseJson3(const std::string& text);

// Caption JSON, discarded when it nests deeper than deepestCaptionJson or is not JSON.
nlohmann::json parseCaptionJson(const std::string& text);
// A time member of a caption object: 0 when missing or null; nothing when it is not a number
// from 0 to latestCaptionMs.
std::optional<long long> captionTime(const nlohmann::json& object, const char* key);

} // namespace kestrune::server
