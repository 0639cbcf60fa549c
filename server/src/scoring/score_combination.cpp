#include "scoring/score_combination.h"

#include <algorithm>

namespace kestrune::server::sphinx {

namespace {

// A word the strict alignment squeezed to about the shortest length the model allows, beside a
// word whose frames the competing alignment gave to free phones, lost its frames to that word (a
// word read as another word pulls its neighbours' frames in): its goodness says nothing of how it
// was said, so it is shown just outside the red band instead. Not where the competing alignment
// displaced more than half the sentence: that sentence was not the one read.
constexpr double squeezedPace = 4.0;     // aligned frames per phone, at most
constexpr double squeezedGoodness = 15;  // below this the word is taken to have had no frames of its own
constexpr double squeezedShown = 56;
constexpr double shownRedBelow = 55; // the score bands' lowest colour
constexpr double squeezedAtMostDisplaced = 0.5;

} // namespace

void giveBackSqueezed(std::vector<WordScore>& words, const std::vector<WordEvidence>& evidence)
{
    const auto displaced = std::count_if(evidence.begin(), evidence.end(), [](const WordEvidence& e) { return e.displaced; });
    if (evidence.empty() || double(displaced) > squeezedAtMostDisplaced * double(evidence.size()))
        return;
    auto squeezed = [](const WordEvidence& e) { return e.aligned && e.pace <= squeezedPace; };
    for (size_t i = 0; i < evidence.size() && i < words.size(); ++i) {
        const WordEvidence& e = evidence[i];
        if (!squeezed(e) || e.goodness >= squeezedGoodness || e.voiced < 1.0)
            continue;
        const bool besideDisplaced = (i > 0 && evidence[i - 1].displaced && !squeezed(evidence[i - 1])) ||
                                     (i + 1 < evidence.size() && evidence[i + 1].displaced && !squeezed(evidence[i + 1]));
        if (!besideDisplaced || words[i].accuracy >= squeezedShown)
            continue;
        words[i].accuracy = squeezedShown;
        for (PhonemeScore& p : words[i].phonemes)
            p.accuracy = std::max(p.accuracy, squeezedShown);
    }
}

Assessment combine(std::vector<WordScore> words, const std::vector<WordEvidence>& found, const std::vector<std::string>& heardInPlace)
{
    Assessment result;
    result.words = std::move(words);
    giveBackSqueezed(result.words, found);

    // What the scorer judged was said: the words of the sentence it found in the recording, and in
    // place of a word it shows red (not said as itself), the phones heard there, so that the line
    // agrees with the words' colours. Words it could not place are left out.
    std::string judged;
    for (size_t i = 0; i < result.words.size(); ++i) {
        if (!found[i].aligned)
            continue;
        std::string shown = result.words[i].word;
        if (result.words[i].accuracy < shownRedBelow)
            shown = heardInPlace[i].empty() ? "…" : "/" + heardInPlace[i] + "/";
        judged += (judged.empty() ? "" : " ") + shown;
    }
    if (!judged.empty())
        result.recognizedText = judged;

    // Sentence accuracy: words weighted by their phones, so a long word counts for more than "a".
    double weighted = 0, weight = 0;
    for (const WordScore& w : result.words) {
        const double n = double(std::max<size_t>(w.phonemes.size(), 1));
        weighted += w.accuracy * n;
        weight += n;
    }
    result.accuracy = weight > 0 ? weighted / weight : 0;

    // Fluency: speaking rate over the spoken stretch and the pauses between words; only words
    // that were said count as speech.
    std::vector<const WordScore*> said;
    for (const WordScore& w : result.words)
        if (w.offsetMs && w.accuracy >= 40)
            said.push_back(&w);
    const double saidShare = result.words.empty() ? 0 : double(said.size()) / double(result.words.size());
    if (!said.empty()) {
        const double start = double(*said.front()->offsetMs);
        const double end = double(*said.back()->offsetMs + *said.back()->durationMs);
        double speaking = 0, phones = 0, pauses = 0;
        for (size_t k = 0; k < said.size(); ++k) {
            speaking += double(*said[k]->durationMs);
            phones += double(said[k]->phonemes.size());
            if (k > 0) {
                const double gap = double(*said[k]->offsetMs) - double(*said[k - 1]->offsetMs + *said[k - 1]->durationMs);
                if (gap > 250)
                    pauses += gap - 250;
            }
        }
        const double rate = speaking > 0 ? phones / (speaking / 1000.0) : 0; // phones per second
        // Learners read at 9 to 18 phones a second; slower loses in proportion, much faster was
        // not speech.
        const double rateScore = rate < 9 ? rate / 9 : rate <= 18 ? 1.0 : std::max(0.0, 1 - (rate - 18) / 12);
        const double pauseScore = end > start ? std::max(0.0, 1 - 2 * pauses / (end - start)) : 0;
        result.fluency = clamp100(100 * rateScore * pauseScore * saidShare);
    }
    result.pronunciation = clamp100(0.6 * result.accuracy + 0.2 * result.fluency + 0.2 * 100 * saidShare);
    return result;
}

} // namespace kestrune::server::sphinx
