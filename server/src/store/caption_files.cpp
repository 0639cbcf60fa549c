/*
 * Turns caption text into cues with start and end in milliseconds. WebVTT and SubRip share one
 * line-based parser, which looks for timing lines and ignores what lies between blocks; the JSON
 * format is read event by event and also yields a time span for each word. Entries without usable
 * timing or text are skipped, so a document with nothing usable gives an empty list.
 */
#include "store/caption_files.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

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
    // The digits are a decimal fraction, so they are padded on the right: "1:02.5" has the
    // fraction "500" and gives 62500, not 62005.
    while (fraction.size() < 3)
        fraction += '0';
    return ((hours * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(fraction);
}

std::string stripTags(const std::string& text)
{
    static const std::regex tag("<[^>]*>");
    // Tags go before entities are decoded; the other way round, an escaped "&lt;b&gt;" would turn
    // into a tag and vanish from the text.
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
        // std::getline removes only the line feed, so files with CRLF endings leave a carriage
        // return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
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
        // Cuts off what follows the end time, such as WebVTT's "align:start". With no blank,
        // find_first_of gives npos and substr takes everything.
        const long long end = parseTime(rest.substr(0, rest.find_first_of(" \t")));
        // Also covers an unreadable end time: -1 is below any valid start.
        if (start < 0 || end < start)
            continue;
        std::vector<std::string> shown;
        std::string body;
        // Moves the outer loop's index along, so the text lines are consumed here and the scan
        // resumes after the blank line.
        for (++i; i < all.size() && !trim(all[i]).empty(); ++i) {
            const std::string line = trim(stripTags(all[i]));
            if (line.empty())
                continue;
            shown.push_back(line);
            // After a cue showing "a" and "b", one showing "b" and "c" yields only "c".
            if (std::find(previousLines.begin(), previousLines.end(), line) == previousLines.end())
                body += (body.empty() ? "" : " ") + line;
        }
        // Keeps all lines shown, repeated ones included, and does so even when no cue results;
        // otherwise a line shown in three cues running would reappear in the third.
        previousLines = shown;
        if (!trim(body).empty())
            cues.push_back({start, end, trim(body), {}});
    }
    return cues;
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

std::vector<Cue> parseJson3(const std::string& text)
{
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the empty list below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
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
            // Words of one segment share its start time, as the format gives an offset per segment
            // only.
            for (const auto& word : splitWords(text))
                pieces.emplace_back(word, start + offset);
        }
        cue.text = trim(cue.text);
        if (cue.text.empty())
            continue;
        // Each timed word lasts until the next one starts, the last until the cue ends.
        for (size_t i = 0; i < pieces.size(); ++i) {
            // In a cue from 1000 to 3000 with words at offsets 0 and 400, the first lasts 1000 to
            // 1400 and the second 1400 to 3000. The maximum here and below keeps an end from
            // falling before its start when offsets run backwards or past the cue's end; such a
            // word gets zero length.
            const long long wordEnd = i + 1 < pieces.size() ? pieces[i + 1].second : std::max(end, pieces[i].second);
            cue.words.push_back({pieces[i].first, pieces[i].second, std::max(wordEnd, pieces[i].second)});
        }
        cues.push_back(std::move(cue));
    }
    return cues;
}

} // namespace kestrune::server
