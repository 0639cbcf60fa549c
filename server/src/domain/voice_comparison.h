#pragma once

#include "scoring/speech_aligner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

// One voice saying the sentence: where its words are, and its pitch every 10 ms in semitones from
// its own median (absent where unvoiced).
struct VoiceTrack {
    std::vector<AlignedWord> words;
    std::vector<std::optional<double>> semitones;
    std::int64_t durationMs = 0;
};

// One word, as each voice says it.
struct WordTiming {
    std::string word;
    // The word's share of its voice's sentence (first word's start to last word's end); absent
    // where the voice's word was not placed.
    std::optional<double> learnerShare, speakerShare;
    // The silence before the voice's next placed word; 0 after the last.
    std::int64_t learnerPauseAfterMs = 0, speakerPauseAfterMs = 0;
    // How far the pitch moves over the word, its last third against its first, in semitones;
    // absent where too little of it is voiced.
    std::optional<double> learnerMove, speakerMove;
};

struct VoiceComparison {
    std::vector<WordTiming> words;
    // The correlation, -1 to 1, of the two contours over the words both said, each of the
    // learner's words mapped onto the speaker's; absent where too few frames are voiced in both.
    std::optional<double> intonationSimilarity;
    // 100 less the part of the sentence's time (words and pauses) spent otherwise than the speaker
    // spends it; absent when no two words are placed in both.
    std::optional<double> timingScore;
    // At most two, the biggest mismatches first.
    std::vector<std::string> hints;
};

// Compares the learner's voice with the speaker's; both say the same sentence's words, in order.
VoiceComparison compareVoices(const VoiceTrack& learner, const VoiceTrack& speaker);

} // namespace kestrune::server
