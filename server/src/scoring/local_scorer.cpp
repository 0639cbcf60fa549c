#include "scoring/local_scorer.h"

#include "base/problem.h"
#include "scoring/alignment.h"
#include "scoring/phone_loop.h"
#include "scoring/score_combination.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace kestrune::server {

using namespace sphinx;

namespace {

// Whether a code point is a letter or digit of some script (and not a symbol, mark, emoji,
// joiner or variation selector): enough to tell a word from a picture.
bool letterOrDigit(char32_t c)
{
    if (c < 0x80)
        return std::isalnum(int(c)) != 0;
    if (c >= 0xC0 && c <= 0x24F)
        return c != 0xD7 && c != 0xF7;
    return (c >= 0x370 && c <= 0x1FFF && !(c >= 0x300 && c <= 0x36F)) || (c >= 0x3040 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The text's code points with where each starts; malformed bytes stand alone.
std::vector<std::pair<char32_t, std::string>> codePoints(const std::string& text)
{
    std::vector<std::pair<char32_t, std::string>> points;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + length > text.size())
            length = 1;
        char32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < length; ++k)
            point = point << 6 | (std::uint8_t(text[i + k]) & 0x3F);
        points.emplace_back(point, text.substr(i, length));
        i += length;
    }
    return points;
}

} // namespace

LocalScorer::LocalScorer(std::string modelDir, size_t concurrency, const ScoringModel* scoringModel)
    : _modelDir(std::move(modelDir)), _scoringModel(scoringModel)
{
    if (!std::filesystem::exists(_modelDir + "/en-us/mdef"))
        throw std::runtime_error("the PocketSphinx US English model is missing from " + _modelDir);
    _lexicon = std::make_unique<PronunciationLexicon>(_modelDir + "/cmudict-en-us.dict");
    // Folders of servers that were killed while scoring.
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (!ec)
        removeStaleSenoneDirs(temp);
    const std::string dir = _modelDir;
    if (concurrency == 0)
        concurrency = std::max(1u, std::thread::hardware_concurrency());
    _aligners = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::aligner); }, concurrency);
    _lenientAligners = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::lenientAligner); }, concurrency);
    _challengers = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::challenger); }, concurrency);
    // Each phone loop leaves its senone scores in a folder of its own, for the alignments to read.
    _phoneLoops = std::make_unique<DecoderPool>(
        [this, dir] {
            const std::string senoneDir = makeSenoneDir();
            ps_decoder_t* ps = makeDecoder(dir, DecoderKind::phoneLoop, senoneDir);
            std::error_code ec;
            if (!ps && !senoneDir.empty())
                std::filesystem::remove_all(senoneDir, ec);
            if (ps && !senoneDir.empty()) {
                std::lock_guard guard(_senoneDirsLock);
                _senoneDirs[ps] = SenoneDir{senoneDir, 0};
            }
            return ps;
        },
        concurrency);
    _recognisers = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::recogniser); }, concurrency);
    // One of each now: a broken model shows at start, and the first request does not wait.
    { auto warm = _aligners->acquire(); }
    { auto warm = _challengers->acquire(); }
    { auto warm = _phoneLoops->acquire(); }
    { auto warm = _recognisers->acquire(); }
}

LocalScorer::~LocalScorer()
{
    std::error_code ec;
    for (const auto& [decoder, dir] : _senoneDirs)
        std::filesystem::remove_all(dir.path, ec);
}

LocalScorer::SenoneDir* LocalScorer::senoneDirOf(ps_decoder_t* phoneLoop)
{
    std::lock_guard guard(_senoneDirsLock);
    const auto found = _senoneDirs.find(phoneLoop);
    return found == _senoneDirs.end() ? nullptr : &found->second;
}

size_t LocalScorer::decoders() const
{
    return _aligners->built() + _lenientAligners->built() + _challengers->built() + _phoneLoops->built() + _recognisers->built();
}

std::vector<std::string> LocalScorer::spokenWords(const std::string& referenceText)
{
    std::vector<std::string> words;
    for (const std::string& piece : referenceWords(referenceText)) {
        std::string word;
        bool letters = false;
        for (const auto& [point, bytes] : codePoints(piece)) {
            // ASCII stays for the lexicon to judge (inner apostrophes, hyphens); other symbols go.
            if (point < 0x80 || letterOrDigit(point))
                word += bytes;
            letters = letters || letterOrDigit(point);
        }
        if (!letters)
            continue;
        const auto inner = [](unsigned char c) { return std::isalnum(c) || c >= 0x80; };
        const auto first = std::find_if(word.begin(), word.end(), inner);
        const auto last = std::find_if(word.rbegin(), word.rend(), inner).base();
        if (first < last)
            words.emplace_back(first, last);
    }
    return words;
}

void LocalScorer::giveBackSqueezed(std::vector<WordScore>& words, const std::vector<WordEvidence>& evidence)
{
    sphinx::giveBackSqueezed(words, evidence);
}

Assessment LocalScorer::assess(const Recording& recording, const std::string& referenceText)
{
    bool heardAnyWord = false;
    const ScoredTake take = score(recording, referenceText, &heardAnyWord);
    // The free word decode heard only pauses and fillers.
    if (!heardAnyWord)
        throw Problem(ProblemKind::noSpeech, noSpeechDetail);
    return scored(take);
}

Assessment LocalScorer::assess(const Recording& recording, const std::string& referenceText, std::vector<WordEvidence>* evidence)
{
    ScoredTake take = score(recording, referenceText, nullptr);
    Assessment result = scored(take);
    if (evidence)
        *evidence = std::move(take.evidence);
    return result;
}

ScoredTake LocalScorer::measure(const Recording& recording, const std::string& referenceText)
{
    return score(recording, referenceText, nullptr);
}

Assessment LocalScorer::scored(const ScoredTake& take) const
{
    return _scoringModel ? _scoringModel->apply(take) : take.assessment;
}

ScoredTake LocalScorer::score(const Recording& recording, const std::string& referenceText, bool* heardAnyWord)
{
    // Words the lexicon cannot say (a stray symbol) are no part of the sentence to align.
    std::vector<std::string> words;
    std::vector<std::vector<std::string>> wordPhones;
    for (const std::string& word : spokenWords(referenceText)) {
        std::vector<std::string> phones = _lexicon->phones(word);
        if (phones.empty())
            continue;
        words.push_back(word);
        wordPhones.push_back(std::move(phones));
    }

    // The free word decode runs beside all the others.
    auto recognised = std::async(std::launch::async, [this, &recording] {
        auto lease = _recognisers->acquire();
        int frames = 0;
        return heardWords(decode(lease.get(), recording, frames));
    });
    // The phone loop scores every senone of every frame; the alignments, which would compute the
    // very same scores, search on its scores instead (computing them takes over half of all the
    // work). The competing alignment runs beside the phone loop, on its scores as they come. The
    // feed goes after the future that reads from it: leaving early ends the stream first.
    SenoneStream senones;
    std::vector<Segment> loop;
    std::future<std::vector<Segment>> challenged;
    {
        SenoneFeed feed(senones);
        if (!words.empty())
            challenged = std::async(std::launch::async, [this, &recording, &senones, text = grammar(wordPhones, InPlace::anyPhones)] {
                auto lease = _challengers->acquire();
                if (!alignTo(lease.get(), text))
                    throw Problem(ProblemKind::internal, "The offline scorer could not prepare the sentence.");
                int frames = 0;
                return decode(lease.get(), recording, senones, frames);
            });
        auto lease = _phoneLoops->acquire();
        // Only the request holding the decoder touches its folder.
        SenoneDir* dir = senoneDirOf(lease.get());
        if (dir)
            feed.begin(dir->path, dir->utterances);
        int loopFrames = 0;
        loop = decode(lease.get(), recording, loopFrames);
        const std::optional<unsigned> written = feed.end();
        if (dir)
            dir->utterances = written ? *written + 1 : dir->utterances + 1;
    }


    Alignment alignment = alignSentence(wordPhones, recording, senones, *_aligners, *_lenientAligners);
    const std::vector<Segment> heard = recognised.get();
    const std::vector<Segment> challenge = challenged.valid() ? challenged.get() : std::vector<Segment>{};
    const Challenge challenger = challengeOf(challenge, wordPhones);

    WeighedWords weighed = weighWords(words, wordPhones,
                                      Hearing{recording, loop, heard, challenge, challenger.path, challenger.starts, alignment.path,
                                              alignment.starts, alignment.frames},
                                      *_lexicon);
    ScoredTake take;
    take.assessment = combine(std::move(weighed.words), weighed.evidence, weighed.heardInPlace);
    take.evidence = std::move(weighed.evidence);
    take.phones = std::move(wordPhones);
    take.heardInPlace = std::move(weighed.heardInPlace);
    take.seconds = recording.seconds();
    if (heardAnyWord)
        *heardAnyWord = !heard.empty();
    return take;
}

} // namespace kestrune::server
