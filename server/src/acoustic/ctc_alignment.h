#pragma once

#include "acoustic/acoustic_model.h"

#include <string>
#include <vector>

namespace kestrune::server {

// One letter of the reference where the best CTC path puts it, and the evidence there. Frames
// [firstFrame, endFrame) are the frames the path spends on the letter itself (CTC letters are
// short: the blank fills the rest).
struct AlignedLetter {
    int token = 0;
    int firstFrame = 0;
    int endFrame = 0;
    float meanLogPosterior = 0;           // the letter's own, over its frames
    int competitor = -1;                  // the other letter with the highest mean there
    float competitorMeanLogPosterior = 0; // that letter's mean
    int frames() const { return endFrame - firstFrame; }
};

// A word of the reference: from its first letter's first frame to its last letter's last.
struct AlignedWord {
    std::vector<AlignedLetter> letters;
    int firstFrame = 0;
    int endFrame = 0;
};

struct CtcAlignment {
    std::vector<AlignedWord> words;
    float logLikelihood = 0; // of the best path
    double frameSeconds = 0;
    double seconds(int frame) const { return frame * frameSeconds; }
};

// The model's letters of a reference text: upper-cased, words split at spaces, letters the
// vocabulary lacks (punctuation) dropped. Throws AcousticModelError when no letter is left.
std::vector<std::vector<int>> referenceLetters(const AcousticModel& model, const std::string& text);

// CTC forced alignment (Viterbi over the blank-interleaved letters, the word separator between
// words) of the words' letters to the log posteriors. Throws AcousticModelError when the
// recording has too few frames for the text.
CtcAlignment alignLetters(const AcousticOutput& output, const std::vector<std::vector<int>>& words, int blank, int wordSeparator,
                          const std::vector<std::string>& tokens);

} // namespace kestrune::server
