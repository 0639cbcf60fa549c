#include "scoring/sphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace kestrune::server::sphinx {

const std::vector<std::string> modelPhones = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY",
                                              "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY",
                                              "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

namespace {

// The same phones in the International Phonetic Alphabet, as a learner reads them. The model's
// phones carry no stress: AH and ER are written as their unstressed forms, the more common ones.
const std::vector<std::string> modelPhonesIpa = {"ɑ", "æ", "ə", "ɔ", "aʊ", "aɪ", "b",  "tʃ", "d", "ð", "ɛ", "ɚ", "eɪ",
                                                 "f", "ɡ", "h", "ɪ", "i", "dʒ", "k",  "l",  "m", "n", "ŋ", "oʊ", "ɔɪ",
                                                 "p", "ɹ", "s", "ʃ", "t", "θ",  "ʊ",  "u",  "v", "w", "j", "z", "ʒ"};

void quietLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

std::string lowerText(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

ps_decoder_t* makeDecoder(const std::string& modelDir, DecoderKind kind, const std::string& senoneDir)
{
    quietLogs();
    const std::string hmm = modelDir + "/en-us";
    const std::string dict = modelDir + "/cmudict-en-us.dict";
    const std::string lm = modelDir + "/en-us.lm.bin";
    cmd_ln_t* config = nullptr;
    // Frames must keep their times, so no voice-activity cut; per-utterance normalisation
    // keeps one decode independent of the decoder's earlier ones. The decodes whose scores are
    // compared with each other score every senone each frame: scores are kept relative to the
    // frame's best senone, and the best of only the active ones differs from one search to the
    // next, so an alignment's scores would not be on its rivals' scale.
    if (kind == DecoderKind::aligner || kind == DecoderKind::challenger)
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-remove_silence", "no",
                             "-remove_noise", "no", "-cmn", "batch", "-fsgusefiller", "no", "-bestpath", "no", "-compallsen", "yes", "-beam", "1e-80",
                             "-pbeam", "1e-80", "-wbeam", "1e-60", "-lpbeam", "1e-60", "-lponlybeam", "1e-60", nullptr);
    else if (kind == DecoderKind::lenientAligner)
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-remove_silence", "no",
                             "-remove_noise", "no", "-cmn", "batch", "-fsgusefiller", "no", "-bestpath", "no", "-compallsen", "yes", "-beam", "1e-300",
                             "-pbeam", "1e-300", "-wbeam", "1e-300", "-lpbeam", "1e-300", "-lponlybeam", "1e-300", "-maxhmmpf", "-1",
                             nullptr);
    else if (kind == DecoderKind::phoneLoop && !senoneDir.empty())
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-allphone_ci", "yes",
                             "-remove_silence", "no", "-remove_noise", "no", "-cmn", "batch", "-bestpath", "no", "-compallsen", "yes",
                             "-senlogdir", senoneDir.c_str(), nullptr);
    else if (kind == DecoderKind::phoneLoop)
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-allphone_ci", "yes",
                             "-remove_silence", "no", "-remove_noise", "no", "-cmn", "batch", "-bestpath", "no", "-compallsen", "yes", nullptr);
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
    if (kind == DecoderKind::aligner || kind == DecoderKind::lenientAligner || kind == DecoderKind::challenger) {
        std::vector<std::string> prefixes = {phoneWordPrefix};
        if (kind == DecoderKind::challenger)
            prefixes.push_back(loopWordPrefix);
        for (const std::string& prefix : prefixes)
            for (size_t i = 0; i < modelPhones.size(); ++i) {
                const std::string word = prefix + modelPhones[i];
                ps_add_word(ps, word.c_str(), modelPhones[i].c_str(), prefix == prefixes.back() && i + 1 == modelPhones.size());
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

// The best path's segments of the decode just ended.
std::vector<Segment> segmentsOf(ps_decoder_t* ps, int& frames)
{
    std::vector<Segment> segments;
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

// Decodes the whole recording with the decoder's current search; the best path's segments.
std::vector<Segment> decode(ps_decoder_t* ps, const Recording& recording, int& frames)
{
    frames = 0;
    if (ps_start_utt(ps) < 0)
        return {};
    ps_process_raw(ps, recording.samples.data(), recording.samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    return segmentsOf(ps, frames);
}

bool isModelPhone(const std::string& label)
{
    return std::binary_search(modelPhones.begin(), modelPhones.end(), label);
}

std::string ipaOf(const std::string& phone)
{
    const auto found = std::lower_bound(modelPhones.begin(), modelPhones.end(), phone);
    return found != modelPhones.end() && *found == phone ? modelPhonesIpa[size_t(found - modelPhones.begin())] : lowerText(phone);
}

// The words of the free decode, without pauses, fillers and sentence marks.
std::vector<Segment> heardWords(const std::vector<Segment>& decoded)
{
    std::vector<Segment> words;
    for (const Segment& s : decoded) {
        if (s.label.empty() || s.label[0] == '<' || s.label[0] == '[')
            continue;
        Segment w = s;
        w.label = s.label.substr(0, s.label.find('('));
        words.push_back(std::move(w));
    }
    return words;
}

} // namespace kestrune::server::sphinx
