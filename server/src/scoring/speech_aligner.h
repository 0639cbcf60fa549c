#pragma once

#include "base/wav_audio.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

class DecoderPool;
class PronunciationLexicon;

// Where one word of a sentence was said in a recording; absent when the alignment could not
// place it (a word left out, or one the lexicon cannot say).
struct AlignedWord {
    std::string word;
    std::optional<std::int64_t> startMs;
    std::optional<std::int64_t> endMs;
};

// The offline scorer's alignment alone: the sentence's phones on PocketSphinx's US English model,
// strictly and, where that loses its way, leniently, with no scoring. Used for any voice, the
// learner's or a video's speaker's, whichever scorer scores. Safe from several threads.
class SpeechAligner {
public:
    // Throws std::runtime_error when the model is missing. concurrency: decoders of each kind at most.
    explicit SpeechAligner(std::string modelDir, size_t concurrency = 2);
    ~SpeechAligner();

    // The sentence's spoken words (LocalScorer::spokenWords) in order, each placed where it can be.
    std::vector<AlignedWord> align(const Recording& recording, const std::string& sentence) const;

private:
    std::unique_ptr<PronunciationLexicon> _lexicon;
    std::unique_ptr<DecoderPool> _aligners;
    std::unique_ptr<DecoderPool> _lenientAligners;
};

} // namespace kestrune::server
