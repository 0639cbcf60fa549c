#include "store/caption_files.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

namespace kestrune::server {

namespace {

// A run of 1 to `most` digits at `at`, moved past; -1 when there is none or it is longer.
long long digits(const std::string& text, size_t& at, size_t most)
{
    size_t n = 0;
    long long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (++n > most)
            return -1;
        value = value * 10 + (text[at++] - '0');
    }
    return n == 0 ? -1 : value;
}

// "HH:MM:SS.mmm", "MM:SS.mmm" or with a comma; -1 when it is not a time or lies past
// latestCaptionMs.
long long parseTime(const std::string& text)
{
    // Up to three numbers before the fraction: [hours:]minutes:seconds.
    long long parts[3] = {0, 0, 0};
    size_t count = 0;
    size_t at = 0;
    for (;;) {
        const size_t from = at;
        // Hours have as many digits as 100 hours need; minutes and seconds two.
        const long long value = digits(text, at, 3);
        if (value < 0 || count == 3)
            return -1;
        parts[count++] = value;
        if (at < text.size() && text[at] == ':') {
            ++at;
            continue;
        }
        // The seconds: exactly two digits, then the fraction.
        if (count < 2 || at - from != 2 || at >= text.size() || (text[at] != '.' && text[at] != ','))
            return -1;
        break;
    }
    const size_t minutesAt = count - 2;
    if (count == 3 && parts[1] > 99)
        return -1;
    if (count == 2 && parts[0] > 99)
        return -1;
    ++at;
    const size_t fractionAt = at;
    long long fraction = digits(text, at, 3);
    if (fraction < 0 || at != text.size())
        return -1;
    for (size_t n = at - fractionAt; n < 3; ++n)
        fraction *= 10;
    const long long hours = count == 3 ? parts[0] : 0;
    const long long ms = ((hours * 60 + parts[minutesAt]) * 60 + parts[minutesAt + 1]) * 1000 + fraction;
    return ms <= latestCaptionMs ? ms : -1;
}

// Tags (<...>) dropped, the usual entities decoded, in one pass. A '<' that no '>' closes is text.
std::string stripTags(const std::string& text)
{
    static const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}, {"&#39;", "'"}, {"&quot;", "\""}};
    std::string plain;
    plain.reserve(text.size());
    size_t closing = 0; // the next '>' at or after the scan, once looked for
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            if (closing != std::string::npos && closing <= i)
                closing = text.find('>', i);
            if (closing != std::string::npos) {
                i = closing + 1;
                continue;
            }
        } else if (text[i] == '&') {
            bool decoded = false;
            for (const auto& [entity, value] : entities) {
                if (text.compare(i, std::strlen(entity), entity) == 0) {
                    plain += value;
                    i += std::strlen(entity);
                    decoded = true;
                    break;
                }
            }
            if (decoded)
                continue;
        }
        plain += text[i++];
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
        // Too long to be a caption: kept as an empty line, which ends a cue as a blank one does.
        if (line.size() > longestCaptionLine)
            line.clear();
        out.push_back(std::move(line));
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

std::optional<long long> captionTime(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return 0;
    if (it->is_number_unsigned())
        return it->get<unsigned long long>() <= static_cast<unsigned long long>(latestCaptionMs)
                   ? std::optional<long long>(static_cast<long long>(it->get<unsigned long long>()))
                   : std::nullopt;
    if (it->is_number_integer()) {
        const long long value = it->get<long long>();
        return value >= 0 && value <= latestCaptionMs ? std::optional<long long>(value) : std::nullopt;
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        return value >= 0 && value <= double(latestCaptionMs) ? std::optional<long long>(static_cast<long long>(value)) : std::nullopt;
    }
    return std::nullopt;
}

nlohmann::json parseCaptionJson(const std::string& text)
{
    if (!jsonNestedWithin(text, deepestCaptionJson))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

std::vector<Cue> parseJson3(const std::string& text)
{
    const auto json = parseCaptionJson(text);
    std::vector<Cue> cues;
    if (!json.is_object() || !json.contains("events") || !json["events"].is_array())
        return cues;
    for (const auto& event : json["events"]) {
        if (!event.is_object() || !event.contains("segs") || !event["segs"].is_array())
            continue;
        const auto start = captionTime(event, "tStartMs");
        const auto duration = captionTime(event, "dDurationMs");
        if (!start || !duration || *start + *duration > latestCaptionMs)
            continue;
        const long long end = *start + *duration;
        Cue cue{*start, end, {}, {}};
        std::vector<std::pair<std::string, long long>> pieces;
        for (const auto& seg : event["segs"]) {
            if (!seg.is_object() || !seg.contains("utf8") || !seg["utf8"].is_string())
                continue;
            const auto offset = captionTime(seg, "tOffsetMs");
            if (!offset || *start + *offset > latestCaptionMs)
                continue;
            const std::string text = seg["utf8"];
            cue.text += text;
            for (const auto& word : splitWords(text))
                pieces.emplace_back(word, *start + *offset);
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

} // namespace kestrune::server
