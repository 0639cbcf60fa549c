#pragma once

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

std::vector<Cue> parseVtt(const std::string& text);
std::vector<Cue> parseSrt(const std::string& text);
// YouTube's json3 caption format: events with segs and their offsets. Text that is not JSON
// holds no cues.
std::vector<Cue> parseJson3(const std::string& text);

} // namespace kestrune::server
