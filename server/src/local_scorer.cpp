#include "local_scorer.h"

#include "request_body.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <sstream>
#include <stdexcept>

namespace kestrune::server {

namespace {

// The phones of the acoustic model, each also a one-phone "word" of the aligner's grammar.
const std::vector<std::string> modelPhones = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY",
                                              "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY",
                                              "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
const std::string phoneWordPrefix = "ph_";
constexpr int frameMs = 10;

struct Segment {
    std::string label;
    int first = 0; // frames, inclusive
    int last = 0;
    double score = 0; // acoustic score, natural log
};

void quietLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

enum class DecoderKind { aligner, phoneLoop, recogniser };

ps_decoder_t* makeDecoder(const std::string& modelDir, DecoderKind kind)
{
    quietLogs();
    const std::string hmm = modelDir + "/en-us";
    const std::string dict = modelDir + "/cmudict-en-us.dict";
    const std::string lm = modelDir + "/en-us.lm.bin";
    cmd_ln_t* config = nullptr;
    // Frames must keep their times, so no voice-activity cut; per-utterance normalisation
    // keeps one decode independent of the decoder's earlier ones.
    if (kind == DecoderKind::aligner)
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-remove_silence", "no",
                             "-remove_noise", "no", "-cmn", "batch", "-fsgusefiller", "no", "-bestpath", "no", "-beam", "1e-80",
                             "-pbeam", "1e-80", "-wbeam", "1e-60", "-lpbeam", "1e-60", "-lponlybeam", "1e-60", nullptr);
    else if (kind == DecoderKind::phoneLoop)
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-allphone_ci", "yes",
                             "-remove_silence", "no", "-remove_noise", "no", "-cmn", "batch", "-bestpath", "no", nullptr);
    else
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-lm", lm.c_str(),
                             "-remove_silence", "no", "-remove_noise", "no", "-cmn", "batch", "-fwdflat", "no", "-bestpath", "no",
                             "-maxhmmpf", "3000", "-maxwpf", "5", "-beam", "1e-30", "-wbeam", "1e-20", "-pbeam", "1e-30", "-pl_window", "5", nullptr);
    if (!config)
        return nullptr;
    ps_decoder_t* ps = ps_init(config);
    cmd_ln_free_r(config);
    if (!ps)
        return nullptr;
    if (kind == DecoderKind::aligner) {
        for (size_t i = 0; i < modelPhones.size(); ++i) {
            const std::string word = phoneWordPrefix + modelPhones[i];
            ps_add_word(ps, word.c_str(), modelPhones[i].c_str(), i + 1 == modelPhones.size());
        }
    } else if (kind == DecoderKind::phoneLoop) {
        // The free phone loop, without a phone language model: every phone may follow any other.
        if (ps_set_allphone(ps, "phones", nullptr) < 0 || ps_set_search(ps, "phones") < 0) {
            ps_free(ps);
            return nullptr;
        }
    }
    return ps;
}

// Decodes the whole recording with the decoder's current search; the best path's segments.
std::vector<Segment> decode(ps_decoder_t* ps, const Recording& recording, int& frames)
{
    std::vector<Segment> segments;
    frames = 0;
    if (ps_start_utt(ps) < 0)
        return segments;
    ps_process_raw(ps, recording.samples.data(), recording.samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    frames = ps_get_n_frames(ps);
    logmath_t* lmath = ps_get_logmath(ps);
    std::int32_t best = 0;
    if (!ps_get_hyp(ps, &best))
        return segments;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        Segment s;
        s.label = ps_seg_word(seg);
        ps_seg_frames(seg, &s.first, &s.last);
        std::int32_t ascr = 0, lscr = 0, lback = 0;
        ps_seg_prob(seg, &ascr, &lscr, &lback);
        s.score = logmath_log_to_ln(lmath, ascr);
        segments.push_back(std::move(s));
    }
    return segments;
}

std::string grammar(const std::vector<std::vector<std::string>>& wordPhones)
{
    // States 0..n along the phones; a word boundary may hold a pause.
    size_t phones = 0;
    for (const auto& w : wordPhones)
        phones += w.size();
    std::ostringstream g;
    g << "FSG_BEGIN reference\nNUM_STATES " << phones + 1 << "\nSTART_STATE 0\nFINAL_STATE " << phones << "\n";
    size_t state = 0;
    for (const auto& w : wordPhones) {
        if (w.empty())
            continue;
        g << "TRANSITION " << state << ' ' << state << " 0.1 <sil>\n";
        for (const auto& p : w) {
            g << "TRANSITION " << state << ' ' << state + 1 << " 1.0 " << phoneWordPrefix << p << "\n";
            ++state;
        }
    }
    g << "TRANSITION " << state << ' ' << state << " 0.1 <sil>\n";
    g << "FSG_END\n";
    return g.str();
}

bool alignTo(ps_decoder_t* ps, const std::string& text)
{
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!stream)
        return false;
    fsg_model_t* fsg = fsg_model_read(stream, ps_get_logmath(ps), float(cmd_ln_float32_r(ps_get_config(ps), "-lw")));
    std::fclose(stream);
    if (!fsg)
        return false;
    const bool set = ps_set_fsg(ps, "align", fsg) >= 0;
    fsg_model_free(fsg);
    return set && ps_set_search(ps, "align") >= 0;
}

double clamp100(double v)
{
    return std::clamp(v, 0.0, 100.0);
}

// Goodness of pronunciation (log-likelihood ratio per frame against the phone loop, near 0 for
// a good phone) to 0–100. Fitted on non-native read speech: its own sentence gives about -1 per
// phone, another sentence about -3.
double phoneAccuracy(double gop)
{
    return clamp100(100.0 / (1.0 + std::exp(-1.5 * (gop + 2.5))));
}

// Level in dBFS of the recording over frames first..last (10 ms frames).
double levelDb(const Recording& recording, int first, int last)
{
    const size_t perFrame = Recording::sampleRate / 100;
    const size_t from = std::min(recording.samples.size(), size_t(std::max(first, 0)) * perFrame);
    const size_t to = std::min(recording.samples.size(), size_t(std::max(last + 1, 0)) * perFrame);
    if (to <= from)
        return -120;
    double energy = 0;
    for (size_t i = from; i < to; ++i)
        energy += double(recording.samples[i]) * double(recording.samples[i]);
    const double rms = std::sqrt(energy / double(to - from));
    return rms > 0 ? 20 * std::log10(rms / 32768.0) : -120;
}

// A word below -60 dBFS was not said; from -50 dBFS it counts in full.
double levelWeight(double db)
{
    return std::clamp((db + 60) / 10, 0.0, 1.0);
}

std::string lowerText(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

LocalScorer::LocalScorer(std::string modelDir, size_t concurrency) : _modelDir(std::move(modelDir))
{
    if (!std::filesystem::exists(_modelDir + "/en-us/mdef"))
        throw std::runtime_error("the PocketSphinx US English model is missing from " + _modelDir);
    _lexicon = std::make_unique<PronunciationLexicon>(_modelDir + "/cmudict-en-us.dict");
    const std::string dir = _modelDir;
    if (concurrency == 0)
        concurrency = std::max(1u, std::thread::hardware_concurrency());
    _aligners = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::aligner); }, concurrency);
    _phoneLoops = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::phoneLoop); }, concurrency);
    _recognisers = std::make_unique<DecoderPool>([dir] { return makeDecoder(dir, DecoderKind::recogniser); }, concurrency);
    // One of each now: a broken model shows at start, and the first request does not wait.
    { auto warm = _aligners->acquire(); }
    { auto warm = _phoneLoops->acquire(); }
    { auto warm = _recognisers->acquire(); }
}

LocalScorer::~LocalScorer() = default;

size_t LocalScorer::decoders() const
{
    return _aligners->built() + _phoneLoops->built() + _recognisers->built();
}

Assessment LocalScorer::assess(const Recording& recording, const std::string& referenceText)
{
    const std::vector<std::string> words = referenceWords(referenceText);
    // The free decode runs beside the alignment: the two together take about as long as the slower.
    auto recognised = std::async(std::launch::async, [this, &recording] {
        auto lease = _recognisers->acquire();
        int frames = 0;
        std::string text;
        for (const Segment& s : decode(lease.get(), recording, frames)) {
            if (s.label.empty() || s.label[0] == '<' || s.label[0] == '[')
                continue;
            std::string word = s.label.substr(0, s.label.find('('));
            text += (text.empty() ? "" : " ") + word;
        }
        return text;
    });

    std::vector<std::vector<std::string>> wordPhones;
    for (const std::string& word : words)
        wordPhones.push_back(_lexicon->phones(word));

    auto looped = std::async(std::launch::async, [this, &recording] {
        auto lease = _phoneLoops->acquire();
        int frames = 0;
        return decode(lease.get(), recording, frames);
    });
    std::vector<Segment> aligned;
    int frames = 0;
    {
        auto lease = _aligners->acquire();
        ps_decoder_t* ps = lease.get();
        if (!alignTo(ps, grammar(wordPhones)))
            throw Problem(ProblemKind::internal, "The offline scorer could not prepare the sentence.");
        aligned = decode(ps, recording, frames);
    }
    const std::vector<Segment> loop = looped.get();

    // The phone loop's score spread over its frames: the best any phone sequence does there.
    std::vector<double> free(size_t(std::max(frames, 1)), 0.0);
    for (const Segment& s : loop) {
        const int n = s.last - s.first + 1;
        for (int f = s.first; f <= s.last && f < frames; ++f)
            free[size_t(f)] = s.score / n;
    }

    // The aligned phones without pauses. A decode that never reached the end of the sentence
    // (nothing like it was said) gives no path at all.
    std::vector<const Segment*> path;
    for (const Segment& s : aligned)
        if (s.label.rfind(phoneWordPrefix, 0) == 0)
            path.push_back(&s);
    if (path.size() != std::accumulate(wordPhones.begin(), wordPhones.end(), size_t(0),
                                       [](size_t n, const auto& w) { return n + w.size(); }))
        path.clear();

    Assessment result;
    size_t next = 0; // the next segment of the path
    for (size_t i = 0; i < words.size(); ++i) {
        const std::vector<std::string>& phones = wordPhones[i];
        WordScore w;
        w.word = words[i];
        for (const std::string& phone : phones)
            w.phonemes.push_back(PhonemeScore{lowerText(phone), 0});
        double sum = 0;
        int first = -1, last = -1;
        if (!phones.empty() && next + phones.size() <= path.size()) {
            for (size_t k = 0; k < phones.size(); ++k) {
                const Segment& s = *path[next++];
                double best = 0;
                for (int f = s.first; f <= s.last && f < frames; ++f)
                    best += free[size_t(f)];
                // Per frame, in the units phoneAccuracy was fitted in (PocketSphinx keeps acoustic
                // scores shifted right by 10 bits).
                const double gop = 1024 * (s.score - best) / (s.last - s.first + 1);
                w.phonemes[k].accuracy = phoneAccuracy(gop);
                sum += w.phonemes[k].accuracy;
                if (first < 0)
                    first = s.first;
                last = s.last;
            }
        }
        if (!w.phonemes.empty())
            w.accuracy = sum / double(w.phonemes.size());
        if (first >= 0) {
            // Digital silence and a far-off murmur still align; without voice there is no word.
            const double weight = levelWeight(levelDb(recording, first, last));
            w.accuracy *= weight;
            for (PhonemeScore& p : w.phonemes)
                p.accuracy *= weight;
            w.offsetMs = std::int64_t(first) * frameMs;
            w.durationMs = std::int64_t(last - first + 1) * frameMs;
        }
        result.words.push_back(std::move(w));
    }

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
    result.recognizedText = recognised.get();
    return result;
}

} // namespace kestrune::server
