/*
 * Turns caption segments into the JSON of a captions answer. Each segment's text is built from its
 * own words, and word times are given relative to the segment while segment times stay absolute.
 */
#include "http/captions_answer.h"

#include <algorithm>

namespace kestrune::server {

nlohmann::ordered_json segmentsAnswer(const std::vector<SentenceSegment>& segments, const std::string& source)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SentenceSegment& s : segments) {
        nlohmann::ordered_json words = nlohmann::ordered_json::array();
        std::string text;
        for (const TimedWord& w : s.words) {
            text += (text.empty() ? "" : " ") + w.text;
            nlohmann::ordered_json word = nlohmann::ordered_json::object();
            word["word"] = w.text;
            // A word starting at 12500 ms in a segment that starts at 12000 ms gets offset 500.
            word["offset_ms"] = w.startMs - s.startMs;
            // A word that ends before it starts gets duration 0, not a negative one.
            word["duration_ms"] = std::max(0LL, w.endMs - w.startMs);
            words.push_back(std::move(word));
        }
        nlohmann::ordered_json segment = nlohmann::ordered_json::object();
        segment["start_ms"] = s.startMs;
        segment["end_ms"] = s.endMs;
        segment["text"] = text;
        segment["words"] = std::move(words);
        list.push_back(std::move(segment));
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["segments"] = std::move(list);
    answer["source"] = source;
    return answer;
}

} // namespace kestrune::server
