#include "domain/voice_comparison.h"

#include <algorithm>
#include <cmath>

namespace kestrune::server {

namespace {

constexpr std::int64_t frameMs = 10;
// Fewer frames voiced in both than this say nothing about a melody.
constexpr size_t fewestPairs = 10;
// A word whose pitch moves this far rises or falls; less stays level.
constexpr double movingSemitones = 1.5;
// A silence this long between words is a pause; one this short is none.
constexpr std::int64_t pauseMs = 250;
constexpr std::int64_t noPauseMs = 100;
// What counts as one unit of mismatch, to rank the hints of both kinds together.
constexpr double moveUnit = 3.0;     // semitones of difference
constexpr double pauseUnit = 250.0; // milliseconds of difference

bool placed(const AlignedWord& w)
{
    return w.startMs && w.endMs && *w.endMs > *w.startMs;
}

std::optional<double> at(const VoiceTrack& voice, std::int64_t frame)
{
    if (frame < 0 || size_t(frame) >= voice.semitones.size())
        return std::nullopt;
    return voice.semitones[size_t(frame)];
}

// The learner's pitch at a point of a word, the voiced frame nearest to it within 20 ms.
std::optional<double> near(const VoiceTrack& voice, std::int64_t frame, std::int64_t first, std::int64_t last)
{
    for (std::int64_t d = 0; d <= 2; ++d)
        for (const std::int64_t f : {frame - d, frame + d})
            if (f >= first && f <= last)
                if (const auto value = at(voice, f))
                    return value;
    return std::nullopt;
}

// The last third of the word's voiced frames against the first third.
std::optional<double> moveOver(const VoiceTrack& voice, const AlignedWord& w)
{
    if (!placed(w))
        return std::nullopt;
    std::vector<double> voiced;
    for (std::int64_t f = *w.startMs / frameMs; f < *w.endMs / frameMs; ++f)
        if (const auto value = at(voice, f))
            voiced.push_back(*value);
    if (voiced.size() < 6)
        return std::nullopt;
    const size_t third = voiced.size() / 3;
    double first = 0, last = 0;
    for (size_t i = 0; i < third; ++i) {
        first += voiced[i];
        last += voiced[voiced.size() - 1 - i];
    }
    return (last - first) / double(third);
}

// The first placed word's start to the last one's end.
std::optional<std::pair<std::int64_t, std::int64_t>> sentenceOf(const std::vector<AlignedWord>& words)
{
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    for (const AlignedWord& w : words)
        if (placed(w)) {
            if (!span)
                span = std::make_pair(*w.startMs, *w.endMs);
            span->second = std::max(span->second, *w.endMs);
        }
    return span;
}

std::vector<std::int64_t> pausesAfter(const std::vector<AlignedWord>& words)
{
    std::vector<std::int64_t> pauses(words.size(), 0);
    for (size_t i = 0; i < words.size(); ++i) {
        if (!placed(words[i]))
            continue;
        for (size_t j = i + 1; j < words.size(); ++j)
            if (placed(words[j])) {
                pauses[i] = std::max<std::int64_t>(0, *words[j].startMs - *words[i].endMs);
                break;
            }
    }
    return pauses;
}

const char* direction(double move)
{
    return move >= movingSemitones ? "rises" : move <= -movingSemitones ? "falls" : "stays level";
}

struct Hint {
    double weight;
    std::string text;
};

} // namespace

VoiceComparison compareVoices(const VoiceTrack& learner, const VoiceTrack& speaker)
{
    VoiceComparison result;
    const size_t n = std::min(learner.words.size(), speaker.words.size());
    const auto learnerPauses = pausesAfter(learner.words);
    const auto speakerPauses = pausesAfter(speaker.words);
    const auto learnerSentence = sentenceOf(learner.words);
    const auto speakerSentence = sentenceOf(speaker.words);

    std::vector<std::pair<double, double>> pairs; // (speaker, learner)
    std::vector<Hint> hints;
    double timingDistance = 0;
    size_t wordsInBoth = 0;
    for (size_t i = 0; i < n; ++i) {
        const AlignedWord& l = learner.words[i];
        const AlignedWord& s = speaker.words[i];
        WordTiming timing;
        timing.word = s.word;
        if (placed(l) && learnerSentence)
            timing.learnerShare = double(*l.endMs - *l.startMs) / double(std::max<std::int64_t>(1, learnerSentence->second - learnerSentence->first));
        if (placed(s) && speakerSentence)
            timing.speakerShare = double(*s.endMs - *s.startMs) / double(std::max<std::int64_t>(1, speakerSentence->second - speakerSentence->first));
        timing.learnerPauseAfterMs = learnerPauses[i];
        timing.speakerPauseAfterMs = speakerPauses[i];
        timing.learnerMove = moveOver(learner, l);
        timing.speakerMove = moveOver(speaker, s);
        if (placed(l) && placed(s)) {
            ++wordsInBoth;
            // Each of the speaker's voiced frames, and the learner's at the same point of the word.
            const std::int64_t sFirst = *s.startMs / frameMs, sLast = *s.endMs / frameMs - 1;
            const std::int64_t lFirst = *l.startMs / frameMs, lLast = *l.endMs / frameMs - 1;
            const double sFrames = double(sLast - sFirst + 1), lFrames = double(lLast - lFirst + 1);
            for (std::int64_t f = sFirst; f <= sLast; ++f) {
                const auto sp = at(speaker, f);
                if (!sp)
                    continue;
                const std::int64_t g = lFirst + std::int64_t((double(f - sFirst) + 0.5) / sFrames * lFrames);
                if (const auto le = near(learner, g, lFirst, lLast))
                    pairs.emplace_back(*sp, *le);
            }
            timingDistance += std::abs(*timing.learnerShare - *timing.speakerShare);
            const double learnerPauseShare = double(timing.learnerPauseAfterMs) / double(learnerSentence->second - learnerSentence->first);
            const double speakerPauseShare = double(timing.speakerPauseAfterMs) / double(speakerSentence->second - speakerSentence->first);
            timingDistance += std::abs(learnerPauseShare - speakerPauseShare);

            const std::string quoted = "'" + s.word + "'";
            if (timing.learnerMove && timing.speakerMove) {
                const std::string mine = direction(*timing.learnerMove), theirs = direction(*timing.speakerMove);
                const double weight = std::abs(*timing.learnerMove - *timing.speakerMove) / moveUnit;
                if (mine != theirs && weight >= 1)
                    hints.push_back({weight, "Your voice " + mine + " on " + quoted + "; the speaker's " + theirs + "."});
            }
            const bool last = i + 1 == n;
            if (!last) {
                const double weight = std::abs(double(timing.learnerPauseAfterMs - timing.speakerPauseAfterMs)) / pauseUnit;
                if (timing.learnerPauseAfterMs >= pauseMs && timing.speakerPauseAfterMs < noPauseMs)
                    hints.push_back({weight, "You pause after " + quoted + "; the speaker does not."});
                else if (timing.speakerPauseAfterMs >= pauseMs && timing.learnerPauseAfterMs < noPauseMs)
                    hints.push_back({weight, "The speaker pauses after " + quoted + "; you do not."});
            }
        }
        result.words.push_back(std::move(timing));
    }

    if (pairs.size() >= fewestPairs) {
        double ms = 0, ml = 0;
        for (const auto& [s, l] : pairs) {
            ms += s;
            ml += l;
        }
        ms /= double(pairs.size());
        ml /= double(pairs.size());
        double ss = 0, ll = 0, sl = 0;
        for (const auto& [s, l] : pairs) {
            ss += (s - ms) * (s - ms);
            ll += (l - ml) * (l - ml);
            sl += (s - ms) * (l - ml);
        }
        // A voice that holds one note has no melody to correlate.
        if (ss > 1e-9 && ll > 1e-9)
            result.intonationSimilarity = std::clamp(sl / std::sqrt(ss * ll), -1.0, 1.0);
    }
    if (wordsInBoth >= 2)
        result.timingScore = std::clamp(100.0 * (1.0 - 0.5 * timingDistance), 0.0, 100.0);

    std::stable_sort(hints.begin(), hints.end(), [](const Hint& a, const Hint& b) { return a.weight > b.weight; });
    for (size_t i = 0; i < hints.size() && i < 2; ++i)
        result.hints.push_back(hints[i].text);
    return result;
}

} // namespace kestrune::server
