#include "domain/captions.h"

#include "base/problem.h"
#include "base/text.h"

#include <algorithm>
#include <regex>

namespace kestrune::server {

namespace {

bool endsSentence(const std::string& word)
{
    std::string w = word;
    // Closing marks are taken off first, so that a word such as done.") still counts as a sentence
    // end.
    while (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ')'))
        w.pop_back();
    if (w.size() >= 3 && w.compare(w.size() - 3, 3, "\xE2\x80\x9D") == 0) // closing curly quote
        w.resize(w.size() - 3);
    return !w.empty() && (w.back() == '.' || w.back() == '!' || w.back() == '?');
}

} // namespace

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
        // The share of the span before a word, in wide arithmetic: span times characters would
        // overflow for long cues of long text.
        auto at = [&](size_t before) {
            return cue.startMs + (characters ? static_cast<long long>(static_cast<long double>(span) * before / characters) : 0);
        };
        size_t before = 0;
        for (const auto& p : parts) {
            const long long start = at(before);
            before += p.size() + 1;
            words.push_back({p, start, at(before)});
        }
    }
    return words;
}

std::vector<SentenceSegment> mergeIntoSentences(const std::vector<TimedWord>& words, long long maxMs, long long minMs)
{
    std::vector<SentenceSegment> segments;
    SentenceSegment current;
    // Does nothing when no words are waiting, so the call after the loop is harmless if the last
    // word already ended a sentence.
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
        // Joining does not look at maxMs, so a segment may grow past the limit here.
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
        // Measured again, since later fragments may have joined the first segment and made it long
        // enough to stand alone.
        if (first.words.size() < 2 || first.endMs - first.startMs < minMs) {
            auto& next = joined[1];
            next.words.insert(next.words.begin(), first.words.begin(), first.words.end());
            next.startMs = first.startMs;
            joined.erase(joined.begin());
        }
    }
    return joined;
}

Captions::Captions(CaptionSource& source) : _source(source) {}

std::string Captions::videoIdOf(const std::string& url)
{
    static const std::regex pattern(R"((?:v=|youtu\.be/|embed/|shorts/)([a-zA-Z0-9_-]{11}))");
    std::smatch m;
    // The match refers into this string, so the trimmed text needs a variable that outlives it.
    const std::string link = trim(url);
    if (!std::regex_search(link, m, pattern))
        throw Problem::field("url", "This is not a YouTube video link.");
    return m[1].str();
}

std::string Captions::revision(const std::string& videoId) const
{
    return _source.revision(videoId);
}

VideoMetadata Captions::metadata(const std::string& videoId)
{
    return _source.metadata(videoId);
}

std::vector<SentenceSegment> Captions::sentences(const std::string& videoId)
{
    auto segments = mergeIntoSentences(timedWords(_source.captions(videoId)));
    if (segments.empty())
        throw Problem(ProblemKind::notFound, "The captions of this video hold no words to practise.");
    return segments;
}

} // namespace kestrune::server
