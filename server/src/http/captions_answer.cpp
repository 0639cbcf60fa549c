#include "http/captions_answer.h"

#include <algorithm>

namespace kestrune::server {

namespace {

void putString(std::string& out, const std::string& text)
{
    // The library's own escaping, so that the text reads as it always has.
    out += nlohmann::ordered_json(text).dump();
}

} // namespace

std::string segmentsAnswer(const std::vector<SentenceSegment>& segments, const std::string& source)
{
    std::string out = "{\"segments\":[";
    for (size_t i = 0; i < segments.size(); ++i) {
        const SentenceSegment& s = segments[i];
        std::string text;
        for (const TimedWord& w : s.words)
            text += (text.empty() ? "" : " ") + w.text;
        out += i ? ",{" : "{";
        out += "\"start_ms\":" + std::to_string(s.startMs) + ",\"end_ms\":" + std::to_string(s.endMs) + ",\"text\":";
        putString(out, text);
        out += ",\"words\":[";
        for (size_t k = 0; k < s.words.size(); ++k) {
            const TimedWord& w = s.words[k];
            out += k ? ",{\"word\":" : "{\"word\":";
            putString(out, w.text);
            out += ",\"offset_ms\":" + std::to_string(w.startMs - s.startMs) +
                   ",\"duration_ms\":" + std::to_string(std::max(0LL, w.endMs - w.startMs)) + "}";
        }
        out += "]}";
    }
    out += "],\"source\":";
    putString(out, source);
    out += "}";
    return out;
}

} // namespace kestrune::server
