#include "scoring/speech_aligner.h"

#include "scoring/alignment.h"
#include "scoring/decoder_pool.h"
#include "scoring/local_scorer.h"
#include "scoring/phone_loop.h"
#include "scoring/pronunciation_lexicon.h"

#include <filesystem>
#include <stdexcept>

namespace kestrune::server {

using namespace sphinx;

SpeechAligner::SpeechAligner(std::string modelDir, size_t concurrency)
{
    if (!std::filesystem::exists(modelDir + "/en-us/mdef"))
        throw std::runtime_error("the PocketSphinx US English model is missing from " + modelDir);
    _lexicon = std::make_unique<PronunciationLexicon>(modelDir + "/cmudict-en-us.dict");
    concurrency = std::max<size_t>(concurrency, 1);
    _aligners = std::make_unique<DecoderPool>([modelDir] { return makeDecoder(modelDir, DecoderKind::aligner); }, concurrency);
    _lenientAligners = std::make_unique<DecoderPool>([modelDir] { return makeDecoder(modelDir, DecoderKind::lenientAligner); }, concurrency);
    // One now: a broken model shows at start, and the first comparison does not wait for it.
    { auto warm = _aligners->acquire(); }
}

SpeechAligner::~SpeechAligner() = default;

std::vector<AlignedWord> SpeechAligner::align(const Recording& recording, const std::string& sentence) const
{
    std::vector<AlignedWord> words;
    std::vector<std::vector<std::string>> wordPhones;
    std::vector<size_t> sayable; // index in words of each aligned word
    for (const std::string& word : LocalScorer::spokenWords(sentence)) {
        words.push_back({word, std::nullopt, std::nullopt});
        std::vector<std::string> phones = _lexicon->phones(word);
        if (phones.empty())
            continue;
        sayable.push_back(words.size() - 1);
        wordPhones.push_back(std::move(phones));
    }
    if (wordPhones.empty())
        return words;
    // No phone loop has scored these frames: an empty stream makes each alignment score them itself.
    SenoneStream none;
    none.finish();
    const Alignment alignment = alignSentence(wordPhones, recording, none, *_aligners, *_lenientAligners);
    for (size_t i = 0; i < wordPhones.size() && i < alignment.starts.size(); ++i) {
        const long first = alignment.starts[i];
        const long last = first + long(wordPhones[i].size()) - 1;
        if (first < 0 || last >= long(alignment.path.size()))
            continue;
        AlignedWord& word = words[sayable[i]];
        word.startMs = std::int64_t(alignment.path[size_t(first)]->first) * frameMs;
        word.endMs = std::int64_t(alignment.path[size_t(last)]->last + 1) * frameMs;
    }
    return words;
}

} // namespace kestrune::server
