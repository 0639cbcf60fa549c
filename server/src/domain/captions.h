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

struct SentenceSegment {
    long long startMs = 0;
    long long endMs = 0;
    std::vector<TimedWord> words;
};

std::vector<Cue> parseVtt(const std::string& text);
std::vector<Cue> parseSrt(const std::string& text);
// YouTube's json3 caption format: events with segs and their offsets.
std::vector<Cue> parseJson3(const nlohmann::json& json);

// Words of every cue in order, timed: the cue's own word times, else the cue's time spread over
// its words by character length.
std::vector<TimedWord> timedWords(const std::vector<Cue>& cues);

// Sentences: a segment ends after a word ending in . ! or ? or once it runs past maxMs; a
// fragment shorter than minMs or of one word joins its neighbour.
std::vector<SentenceSegment> mergeIntoSentences(const std::vector<TimedWord>& words, long long maxMs = 10000,
                                                long long minMs = 1200);

// The answer of "/transcribe/youtube-captions": word offsets relative to the segment start.
nlohmann::ordered_json segmentsAnswer(const std::vector<SentenceSegment>& segments, const std::string& source);

} // namespace kestrune::server
