#include "domain/assessor.h"

#include "base/problem.h"
#include "base/text.h"
#include "scoring/scorer.h"
#include "scoring/scoring_gate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrune::server {

Assessor::Assessor(Scorer* scorer, ScoringGate& gate) : _scorer(scorer), _gate(gate) {}

void Assessor::checkReady() const
{
    if (!_scorer || !_scorer->configured())
        throw Problem(ProblemKind::unavailable, "No scorer is configured on this server, so recordings cannot be scored yet.");
}

void Assessor::checkRequest(const std::string& locale, const std::string& referenceText)
{
    if (locale != "en-US")
        throw Problem::field("locale", "Only en-US speech is scored.");
    if (!validUtf8(referenceText))
        throw Problem::field("reference_text", "The reference text is not valid UTF-8 text.");
    if (characters(referenceText) > longestReferenceCharacters || referenceWords(referenceText).size() > longestReferenceWords)
        throw Problem::field("reference_text",
                             "The reference text is too long: score one sentence of at most 100 words and 1,000 characters.");
}

Assessment Assessor::assess(const Recording& recording, const std::string& referenceText)
{
    checkReady();
    if (referenceWords(referenceText).empty())
        throw Problem::field("reference_text", "The reference text is empty: there is nothing to score the recording against.");
    // A take with no speech in it is no attempt: it is refused, not scored 0 (which a program
    // would save over a good take). The level says so first, for every scorer and before a
    // scoring turn is taken; a scorer that hears no words says so too (LocalScorer, AzureScorer).
    if (!levelMayHoldSpeech(recording))
        throw Problem(ProblemKind::noSpeech, noSpeechDetail);
    const ScoringGate::Ticket turn = _gate.enter();
    Assessment result = _scorer->assess(recording, referenceText);
    if (result.scorer.empty())
        result.scorer = _scorer->name();
    return result;
}

bool levelMayHoldSpeech(const Recording& recording)
{
    constexpr size_t frame = Recording::sampleRate / 100; // 10 ms
    constexpr double voiceAtLeastDb = -50;
    constexpr double aboveFloorDb = 10;
    constexpr size_t voiceFramesNeeded = 10; // 100 ms
    std::vector<double> levels;
    for (size_t at = 0; at + frame <= recording.samples.size(); at += frame) {
        // About the frame's mean, so that a microphone's constant offset is no sound.
        double mean = 0;
        for (size_t i = at; i < at + frame; ++i)
            mean += recording.samples[i];
        mean /= frame;
        double energy = 0;
        for (size_t i = at; i < at + frame; ++i)
            energy += (recording.samples[i] - mean) * (recording.samples[i] - mean);
        const double rms = std::sqrt(energy / frame);
        levels.push_back(rms > 0 ? 20 * std::log10(rms / 32768.0) : -120);
    }
    if (levels.size() < voiceFramesNeeded)
        return false;
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 10), sorted.end());
    const double floor = sorted[sorted.size() / 10];
    const double threshold = std::max(voiceAtLeastDb, floor + aboveFloorDb);
    const auto voiced = std::count_if(levels.begin(), levels.end(), [&](double db) { return db >= threshold; });
    return size_t(voiced) >= voiceFramesNeeded;
}

double shownScore(double value)
{
    if (!std::isfinite(value))
        return 0.0;
    return std::round(std::clamp(value, 0.0, 100.0) * 10.0) / 10.0;
}

} // namespace kestrune::server
