#pragma once

#include "scoring/assessment.h"
#include "scoring/word_evidence.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace kestrune::server {

// What the offline scorer measured in one recording before any score was fitted: the hand-set
// assessment (for its words' timings), each word's evidence and its model phones (ARPAbet).
struct ScoredTake {
    Assessment assessment;
    std::vector<WordEvidence> evidence;
    std::vector<std::vector<std::string>> phones;
    std::vector<std::string> heardInPlace; // the free phone loop's phones over each word, in IPA
    double seconds = 0; // length of the recording
};

// The take as one JSON object and back, for fitting the model outside the server; the numbers
// round-trip exactly. fromJson throws std::runtime_error on a malformed object.
nlohmann::json takeJson(const ScoredTake& take);
ScoredTake takeFromJson(const nlohmann::json& json);

// A regression over a feature vector: a linear model, or a sum of regression trees.
class Regressor {
public:
    static Regressor fromJson(const nlohmann::json& json);
    double operator()(const std::vector<double>& x) const;

private:
    struct Tree {
        std::vector<int> feature; // -1 at a leaf
        std::vector<double> threshold, value;
        std::vector<int> left, right; // x[feature] <= threshold goes left
    };
    double _bias = 0;
    std::vector<double> _weights;
    std::vector<Tree> _trees;
};

// Piecewise-linear knots from a prediction on the experts' scale to the wire's 0-100: the
// prediction at which 0, the red band's top (55), the green band's bottom (85) and 100 are reached.
struct Bands {
    std::array<double, 4> at{};
    double operator()(double prediction) const;
};

// The experts' judgement fitted over the scorer's evidence (scripts/train-scorer): each phone's
// score (0-2), each word's accuracy (0-10) from its phones and evidence, and the sentence's
// accuracy, fluency, prosody and total (0-10) from its words, pace and pauses.
class ScoringModel {
public:
    // Throws std::runtime_error when the text is no model of this scorer.
    static ScoringModel fromJson(const std::string& text);
    // The model fitted on the whole corpus, built into the server.
    static const ScoringModel& builtIn();

    // The take's scores on the wire's scale, and what each low phone sounded like.
    Assessment apply(const ScoredTake& take) const;

    // The model fitted without fold k's speakers (0-based), for measuring on them.
    const ScoringModel& heldOut(size_t fold) const;
    size_t folds() const { return _folds.size(); }
    const nlohmann::json& description() const { return _description; }

    // The feature vectors the model reads, in the order of the names below; also what
    // scripts/train-scorer fits on.
    static const std::vector<std::string>& phoneFeatureNames();
    static const std::vector<std::string>& wordFeatureNames();
    static const std::vector<std::string>& sentenceFeatureNames();
    static std::vector<double> phoneFeatures(const ScoredTake& take, size_t word, size_t phone);
    // Word features: the word's own, then its phones' predicted scores (mean, lowest).
    static std::vector<double> wordFeatures(const ScoredTake& take, size_t word, const std::vector<double>& phoneScores);
    // Sentence features: pace and pauses, then the words' predicted accuracies (phone-weighted
    // mean, lowest, share below 5.5) and the phones' mean predicted score.
    static std::vector<double> sentenceFeatures(const ScoredTake& take, const std::vector<double>& wordScores,
                                                const std::vector<std::vector<double>>& phoneScores);

private:
    Regressor _phone, _word, _accuracy, _fluency, _prosody, _total;
    Bands _phoneBands, _wordBands, _sentenceBands;
    std::vector<ScoringModel> _folds;
    nlohmann::json _description;

    static ScoringModel fromSet(const nlohmann::json& set);
};

} // namespace kestrune::server
