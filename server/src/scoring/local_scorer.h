#pragma once

#include "scoring/decoder_pool.h"
#include "scoring/pronunciation_lexicon.h"
#include "scoring/scorer.h"
#include "scoring/scoring_model.h"
#include "scoring/word_evidence.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::server {

// The offline scorer on PocketSphinx and its US English model. The reference words are
// aligned phone by phone to the recording; each phone's goodness of pronunciation is its
// acoustic score against a free phone-loop decode of the same frames. A word's accuracy also
// weighs what competing free decodes heard over the word's own frames, so that a word read as
// another word stands out from its neighbours. A competing alignment, in which free phones may
// take any word's place, tells which word gave way, and how much better than the word itself
// it explains the word's frames (both alignments score on one scale); a neighbour the strict
// alignment squeezed beside it is not judged on the frames it lost. Word, sentence, fluency and pronunciation scores
// are built from those; the scoring model fitted to expert raters turns that evidence into the
// scores sent (without it, hand-set constants do). The recognised text is the scorer's judgement of what was said: the sentence's
// words it found, a word it shows red as the phones heard in its place (IPA, between slashes);
// phonemes are named in IPA as well.
// Deterministic: the same recording and sentence give the same answer.
class LocalScorer : public Scorer {
public:
    static constexpr const char* defaultModelDir = "/usr/share/pocketsphinx/model/en-us";

    // Loads the model once to check it; throws std::runtime_error when it is missing.
    // concurrency: how many recordings may be scored at once (0: one per core); no more
    // decoders than that are ever built.
    // scoringModel: what turns the evidence into scores; null keeps the hand-set scores.
    explicit LocalScorer(std::string modelDir = defaultModelDir, size_t concurrency = 0,
                         const ScoringModel* scoringModel = &ScoringModel::builtIn());
    ~LocalScorer() override;

    std::string name() const override { return "local"; }
    bool configured() const override { return true; }
    bool reachable() const override { return true; }
    // Throws a noSpeech Problem when the free word decode hears no word at all, only silence
    // and noise: a recording with no speech in it is not scored.
    Assessment assess(const Recording& recording, const std::string& referenceText) override;
    // The same, also handing out the evidence behind each scored word (for measuring the scorer);
    // it scores whatever it is given, a recording without speech too.
    Assessment assess(const Recording& recording, const std::string& referenceText, std::vector<WordEvidence>* evidence);
    // What the scorer measured before any fitted model, for fitting and measuring models.
    ScoredTake measure(const Recording& recording, const std::string& referenceText);

    // The words of a reference sentence that can be said: symbols and emoji are dropped from
    // them, and pieces with no letter or digit left are no words.
    static std::vector<std::string> spokenWords(const std::string& referenceText);

    // Words the strict alignment squeezed next to a word that free phones displaced lost their
    // frames to it: they are shown just outside the red band, not judged on frames they never had.
    static void giveBackSqueezed(std::vector<WordScore>& words, const std::vector<WordEvidence>& evidence);

    const PronunciationLexicon& lexicon() const { return *_lexicon; }
    // Decoders built so far, of all kinds.
    size_t decoders() const;

private:
    // heardAnyWord, when given, tells whether the free word decode heard any word at all.
    ScoredTake score(const Recording& recording, const std::string& referenceText, bool* heardAnyWord);
    Assessment scored(const ScoredTake& take) const;
    // The folder a phone loop leaves its senone scores in, and how many decodes it has run (its
    // dumps are named by that number); null when it has none.
    struct SenoneDir {
        std::string path;
        unsigned utterances = 0;
    };
    SenoneDir* senoneDirOf(ps_decoder_t* phoneLoop);

    std::string _modelDir;
    const ScoringModel* _scoringModel;
    std::unique_ptr<PronunciationLexicon> _lexicon;
    std::unique_ptr<DecoderPool> _aligners;
    std::unique_ptr<DecoderPool> _lenientAligners; // no pruning, words may be left out; built on first need
    std::unique_ptr<DecoderPool> _challengers;     // each word or free phones in its place
    std::unique_ptr<DecoderPool> _phoneLoops;
    std::unique_ptr<DecoderPool> _recognisers;
    std::mutex _senoneDirsLock; // guards _senoneDirs: phone loops are built while others score
    std::map<ps_decoder_t*, SenoneDir> _senoneDirs;
};

} // namespace kestrune::server
