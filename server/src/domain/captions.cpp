#include "domain/captions.h"

#include "base/text.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

namespace kestrune::server {

namespace {

// "HH:MM:SS.mmm", "MM:SS.mmm" or with a comma; -1 when it is not a time.
long long parseTime(const std::string& text)
{
    static const std::regex time(R"((?:(\d+):)?(\d{1,2}):(\d{2})[.,](\d{1,3}))");
    std::smatch m;
    if (!std::regex_match(text, m, time))
        return -1;
    const long long hours = m[1].matched ? std::stoll(m[1]) : 0;
    std::string fraction = m[4];
    while (fraction.size() < 3)
        fraction += '0';
    return ((hours * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(fraction);
}

std::string stripTags(const std::string& text)
{
    static const std::regex tag("<[^>]*>");
    std::string plain = std::regex_replace(text, tag, "");
    for (const auto& [entity, value] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}, {"&#39;", "'"}, {"&quot;", "\""}}) {
        for (size_t at = plain.find(entity); at != std::string::npos; at = plain.find(entity, at + 1))
            plain.replace(at, std::strlen(entity), value);
    }
    return plain;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Cues from blocks whose first timing line holds "-->". Rolling captions repeat the previous
// cue's lines; only lines the previous cue did not show are kept.
std::vector<Cue> parseBlocks(const std::string& text)
{
    std::vector<Cue> cues;
    std::vector<std::string> previousLines;
    const auto all = lines(text);
    for (size_t i = 0; i < all.size(); ++i) {
        const auto arrow = all[i].find("-->");
        if (arrow == std::string::npos)
            continue;
        const long long start = parseTime(trim(all[i].substr(0, arrow)));
        std::string rest = trim(all[i].substr(arrow + 3));
        const long long end = parseTime(rest.substr(0, rest.find_first_of(" \t")));
        if (start < 0 || end < start)
            continue;
        std::vector<std::string> shown;
        std::string body;
        for (++i; i < all.size() && !trim(all[i]).empty(); ++i) {
            const std::string line = trim(stripTags(all[i]));
            if (line.empty())
                continue;
            shown.push_back(line);
            if (std::find(previousLines.begin(), previousLines.end(), line) == previousLines.end())
                body += (body.empty() ? "" : " ") + line;
        }
        previousLines = shown;
        if (!trim(body).empty())
            cues.push_back({start, end, trim(body), {}});
    }
    return cues;
}

bool endsSentence(const std::string& word)
{
    std::string w = word;
    while (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ')'))
        w.pop_back();
    if (w.size() >= 3 && w.compare(w.size() - 3, 3, "\xE2\x80\x9D") == 0) // closing curly quote
        w.resize(w.size() - 3);
    return !w.empty() && (w.back() == '.' || w.back() == '!' || w.back() == '?');
}

} // namespace

std::vector<Cue> parseVtt(const std::string& text)
{
    return parseBlocks(text);
}

std::vector<Cue> parseSrt(const std::string& text)
{
    return parseBlocks(text);
}

std::vector<Cue> parseJson3(const nlohmann::json& json)
{
    std::vector<Cue> cues;
    if (!json.is_object() || !json.contains("events") || !json["events"].is_array())
        return cues;
    for (const auto& event : json["events"]) {
        if (!event.is_object() || !event.contains("segs") || !event["segs"].is_array())
            continue;
        const long long start = event.value("tStartMs", 0LL);
        const long long end = start + event.value("dDurationMs", 0LL);
        Cue cue{start, end, {}, {}};
        std::vector<std::pair<std::string, long long>> pieces;
        for (const auto& seg : event["segs"]) {
            if (!seg.is_object() || !seg.contains("utf8") || !seg["utf8"].is_string())
                continue;
            const std::string text = seg["utf8"];
            cue.text += text;
            const long long offset = seg.value("tOffsetMs", 0LL);
            for (const auto& word : splitWords(text))
                pieces.emplace_back(word, start + offset);
        }
        cue.text = trim(cue.text);
        if (cue.text.empty())
            continue;
        // Each timed word lasts until the next one starts, the last until the cue ends.
        for (size_t i = 0; i < pieces.size(); ++i) {
            const long long wordEnd = i + 1 < pieces.size() ? pieces[i + 1].second : std::max(end, pieces[i].second);
            cue.words.push_back({pieces[i].first, pieces[i].second, std::max(wordEnd, pieces[i].second)});
        }
        cues.push_back(std::move(cue));
    }
    return cues;
}

std::vector<TimedWord> timedWords(const std::vector<Cue>& cues)
{
    std::vector<TimedWord> words;
    for (const Cue& cue : cues) {
        if (!cue.words.empty()) {
            words.insert(words.end(), cue.words.begin(), cue.words.end());
            continue;
        }
        const auto parts = splitWords(cue.text);
        size_t characters = 0;
        for (const auto& p : parts)
            characters += p.size() + 1;
        const long long span = std::max(0LL, cue.endMs - cue.startMs);
        size_t before = 0;
        for (const auto& p : parts) {
            const long long start = cue.startMs + (characters ? span * static_cast<long long>(before) / static_cast<long long>(characters) : 0);
            before += p.size() + 1;
            const long long end = cue.startMs + (characters ? span * static_cast<long long>(before) / static_cast<long long>(characters) : 0);
            words.push_back({p, start, end});
        }
    }
    return words;
}

std::vector<SentenceSegment> mergeIntoSentences(const std::vector<TimedWord>& words, long long maxMs, long long minMs)
{
    std::vector<SentenceSegment> segments;
    SentenceSegment current;
    auto close = [&] {
        if (current.words.empty())
            return;
        current.startMs = current.words.front().startMs;
        current.endMs = current.words.back().endMs;
        segments.push_back(std::move(current));
        current = {};
    };
    for (const TimedWord& word : words) {
        // A word that would carry the segment past the limit starts the next one.
        if (!current.words.empty() && word.endMs - current.words.front().startMs > maxMs)
            close();
        current.words.push_back(word);
        if (endsSentence(word.text))
            close();
    }
    close();

    // Very short fragments join the segment before them (the first one joins the next).
    std::vector<SentenceSegment> joined;
    for (auto& segment : segments) {
        const bool shortOne = segment.words.size() < 2 || segment.endMs - segment.startMs < minMs;
        if (shortOne && !joined.empty()) {
            auto& previous = joined.back();
            previous.words.insert(previous.words.end(), segment.words.begin(), segment.words.end());
            previous.endMs = segment.endMs;
        } else {
            joined.push_back(std::move(segment));
        }
    }
    if (joined.size() >= 2) {
        auto& first = joined.front();
        if (first.words.size() < 2 || first.endMs - first.startMs < minMs) {
            auto& next = joined[1];
            next.words.insert(next.words.begin(), first.words.begin(), first.words.end());
            next.startMs = first.startMs;
            joined.erase(joined.begin());
        }
    }
    return joined;
}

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
            word["offset_ms"] = w.startMs - s.startMs;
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
