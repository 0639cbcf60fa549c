#pragma once

#include "decoder_pool.h"
#include "pronunciation_lexicon.h"
#include "scorer.h"

#include <memory>
#include <string>

namespace kestrune::server {

// The offline scorer on PocketSphinx and its US English model. The reference words are
// aligned phone by phone to the recording; each phone's goodness of pronunciation is its
// acoustic score against a free phone-loop decode of the same frames. Word, sentence, fluency
// and pronunciation scores are built from those; the recognised text comes from a free decode
// with the language model. Deterministic: the same recording and sentence give the same answer.
class LocalScorer : public Scorer {
public:
    static constexpr const char* defaultModelDir = "/usr/share/pocketsphinx/model/en-us";

    // Loads the model once to check it; throws std::runtime_error when it is missing.
    // concurrency: how many recordings may be scored at once (0: one per core); no more
    // decoders than that are ever built.
    explicit LocalScorer(std::string modelDir = defaultModelDir, size_t concurrency = 0);
    ~LocalScorer() override;

    std::string name() const override { return "local"; }
    bool configured() const override { return true; }
    bool reachable() const override { return true; }
    Assessment assess(const Recording& recording, const std::string& referenceText) override;

    const PronunciationLexicon& lexicon() const { return *_lexicon; }
    // Decoders built so far, of all kinds.
    size_t decoders() const;

private:
    std::string _modelDir;
    std::unique_ptr<PronunciationLexicon> _lexicon;
    std::unique_ptr<DecoderPool> _aligners;
    std::unique_ptr<DecoderPool> _phoneLoops;
    std::unique_ptr<DecoderPool> _recognisers;
};

} // namespace kestrune::server
