#include "scoring/local_scorer.h"

#include "base/problem.h"
#include "scoring/text_stream.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
// The same phones in the International Phonetic Alphabet, as a learner reads them. The model's
// phones carry no stress: AH and ER are written as their unstressed forms, the more common ones.
const std::vector<std::string> modelPhonesIpa = {"ɑ", "æ", "ə", "ɔ", "aʊ", "aɪ", "b",  "tʃ", "d", "ð", "ɛ", "ɚ", "eɪ",
                                                 "f", "ɡ", "h", "ɪ", "i", "dʒ", "k",  "l",  "m", "n", "ŋ", "oʊ", "ɔɪ",
                                                 "p", "ɹ", "s", "ʃ", "t", "θ",  "ʊ",  "u",  "v", "w", "j", "z", "ʒ"};
const std::string phoneWordPrefix = "ph_";
// The same phones as "words" of the competing alignment's free loop, told apart from a word's own.
const std::string loopWordPrefix = "any_";
constexpr int frameMs = 10;

// The word backing's logistic weights (see backing()); below wordFitSure a word's accuracy falls
// in proportion.
constexpr double wordFitBias = -2.4;
constexpr double wordFitGoodness = 1.0;
constexpr double wordFitLooped = 0.0;
constexpr double wordFitHeard = 3.0;
constexpr double wordFitShort = 6.0; // over the word's phones: short words are scored on few frames
constexpr double wordFitPace = 0.0;  // over frames per phone beyond the shortest the model allows
constexpr double wordFitFreed = 0.5; // over the goodness on the frames the competing alignment gave the word
constexpr double wordFitRival = 0.2; // over the word's likelihood ratio against the competing alignment, per frame
constexpr double wordFitSure = 0.7;
// Goodness of pronunciation runs low on non-native speech; a backed word keeps this much more.
constexpr double wordFitGain = 1.5;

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

enum class DecoderKind { aligner, lenientAligner, challenger, phoneLoop, recogniser };

// senoneDir: where the decoder leaves the senone scores of each decode (the phone loop only).
ps_decoder_t* makeDecoder(const std::string& modelDir, DecoderKind kind, const std::string& senoneDir = {})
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

// Senone scores on their way from the decode that computes them to the decodes that search on
// them (PocketSphinx's senone dump), which may read them while they are being written. Every
// stream is finished in the end, also when no scores came.
class SenoneStream {
public:
    void append(const char* data, size_t size)
    {
        {
            std::lock_guard guard(_lock);
            _bytes.append(data, size);
        }
        _grown.notify_all();
    }
    void finish()
    {
        {
            std::lock_guard guard(_lock);
            _done = true;
        }
        _grown.notify_all();
    }
    // Up to size bytes from at, as soon as there are some or the stream is finished; 0 at its end.
    size_t read(size_t at, char* out, size_t size)
    {
        std::unique_lock guard(_lock);
        _grown.wait(guard, [&] { return _done || _bytes.size() > at; });
        if (at >= _bytes.size())
            return 0;
        size = std::min(size, _bytes.size() - at);
        std::memcpy(out, _bytes.data() + at, size);
        return size;
    }
    // How much has come so far.
    size_t size()
    {
        std::lock_guard guard(_lock);
        return _bytes.size();
    }
    // The whole stream, once finished (it grows no more then).
    const std::string& whole()
    {
        std::unique_lock guard(_lock);
        _grown.wait(guard, [&] { return _done; });
        return _bytes;
    }

private:
    std::mutex _lock;
    std::condition_variable _grown;
    std::string _bytes;
    bool _done = false;
};

#if defined(__GLIBC__)
// A stream to read the scores from as they come.
std::FILE* openSenoneStream(SenoneStream& senones)
{
    struct Cursor {
        SenoneStream* senones;
        size_t at;
    };
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* out, size_t size) -> ssize_t {
        auto* cursor = static_cast<Cursor*>(cookie);
        const size_t n = cursor->senones->read(cursor->at, out, size);
        cursor->at += n;
        return ssize_t(n);
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto* cursor = static_cast<Cursor*>(cookie);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(cursor->at) : off64_t(cursor->senones->whole().size());
        if (base + *offset < 0)
            return -1;
        cursor->at = size_t(base + *offset);
        *offset = off64_t(cursor->at);
        return 0;
    };
    io.close = [](void* cookie) -> int {
        delete static_cast<Cursor*>(cookie);
        return 0;
    };
    auto* cursor = new Cursor{&senones, 0};
    std::FILE* stream = fopencookie(cursor, "r", io);
    if (!stream)
        delete cursor;
    return stream;
}
#else
// A stream to read the scores from, once they are all there.
std::FILE* openSenoneStream(SenoneStream& senones)
{
    return openTextStream(senones.whole());
}
#endif

// Decodes from the senone scores another decode of the same recording computes: the same search
// on the very scores decode() would compute, without computing the Gaussians again. Where no
// scores came, decodes the recording itself.
std::vector<Segment> decode(ps_decoder_t* ps, const Recording& recording, SenoneStream& senones, int& frames)
{
    frames = 0;
    std::FILE* stream = openSenoneStream(senones);
    if (stream) {
        // As decode(): a search that failed part way still hands back its best path.
        ps_decode_senscr(ps, stream);
        std::fclose(stream);
    }
    if (!stream || senones.whole().empty())
        return decode(ps, recording, frames);
    return segmentsOf(ps, frames);
}

// The competing alignment's loop: what taking a word's place costs, and each phone in it. Loop
// phones are dear on purpose: the search prunes against the best path so far, and a cheap loop
// lets one word's loop run on over the rest of the recording. That path can never reach the end
// of the grammar, yet it pushes every path that could out of the beam, and the decode then ends
// with no hypothesis at all. Dear phones also keep the loop from holding many HMMs alive. A dear
// entry leaves a word read as itself to itself (about one in ten still gives way, against one in
// seven at 1e-4), so that its rival stays near nothing; a far dearer one lets replaced words
// through as well.
constexpr double loopEntry = 1e-5;
constexpr double loopPhone = 0.02;

// Leaving a word out costs about as much as a badly said phone or two; only a decode that
// cannot place the word at all takes that way.
constexpr const char* skipProbability = "0.001";

// What an alignment may find in place of a reference word: nothing else (every word is said),
// nothing at all (the word is left out), or any run of phones. The last is the competing
// hypothesis: a word read as another word costs its own phones more than the loop's entry, a
// word read as itself does not, and its neighbours keep their own frames.
enum class InPlace { nothing, skip, anyPhones };

std::string grammar(const std::vector<std::vector<std::string>>& wordPhones, InPlace inPlace)
{
    // States 0..phones along the phones; a word boundary may hold a pause. Then one loop state
    // per word for free phones in its place.
    size_t phones = 0;
    for (const auto& w : wordPhones)
        phones += w.size();
    const size_t loops = inPlace == InPlace::anyPhones ? wordPhones.size() : 0;
    std::ostringstream g;
    g << "FSG_BEGIN reference\nNUM_STATES " << phones + 1 + loops << "\nSTART_STATE 0\nFINAL_STATE " << phones << "\n";
    size_t state = 0;
    for (size_t i = 0; i < wordPhones.size(); ++i) {
        const auto& w = wordPhones[i];
        if (w.empty())
            continue;
        g << "TRANSITION " << state << ' ' << state << " 0.1 <sil>\n";
        if (inPlace == InPlace::skip)
            g << "TRANSITION " << state << ' ' << state + w.size() << ' ' << skipProbability << "\n";
        if (inPlace == InPlace::anyPhones) {
            const size_t loop = phones + 1 + i;
            for (const std::string& p : modelPhones) {
                g << "TRANSITION " << state << ' ' << loop << ' ' << loopEntry * loopPhone << ' ' << loopWordPrefix << p << "\n";
                g << "TRANSITION " << loop << ' ' << loop << ' ' << loopPhone << ' ' << loopWordPrefix << p << "\n";
            }
            g << "TRANSITION " << loop << ' ' << state + w.size() << " 1.0\n";
        }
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
    FILE* stream = openTextStream(text);
    if (!stream)
        return false;
    fsg_model_t* fsg = fsg_model_read(stream, ps_get_logmath(ps), float(cmd_ln_float32_r(ps_get_config(ps), "-lw")));
    std::fclose(stream);
    if (!fsg)
        return false;
    // Words left out one after another are chains of empty transitions: close them, so that the
    // search can pass a run of left-out words in one step.
    glist_free(fsg_model_null_trans_closure(fsg, nullptr));
    const bool set = ps_set_fsg(ps, "align", fsg) >= 0;
    fsg_model_free(fsg);
    return set && ps_set_search(ps, "align") >= 0;
}

double clamp100(double v)
{
    return std::clamp(v, 0.0, 100.0);
}

// Goodness of pronunciation (log-likelihood ratio per frame against the phone loop, near 0 for
// a good phone) to 0–100. Fitted on non-native read speech: its own sentence gives about -2 per
// phone, another sentence about -5.
double phoneAccuracy(double gop)
{
    return clamp100(100.0 / (1.0 + std::exp(-0.8 * (gop + 4.0))));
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

// Likeness of two phone strings: twice their longest common subsequence over their lengths.
double phoneLikeness(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.empty() || b.empty())
        return 0;
    std::vector<size_t> row(b.size() + 1, 0), previous(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
        std::swap(row, previous);
        for (size_t j = 1; j <= b.size(); ++j)
            row[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
    }
    return 2.0 * double(row[b.size()]) / double(a.size() + b.size());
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

// Which words of the sentence the path of phones (pauses taken out) says, when words may have
// been left out: for each word the index of its first phone in the path, or -1. A decode that
// never reached the end of its grammar hands back its best partial path: then the longest start
// of the path that is made of whole words counts. Empty when no word fits.
std::vector<long> wordsOnPath(const std::vector<std::vector<std::string>>& wordPhones, const std::vector<std::string>& path)
{
    const size_t n = wordPhones.size(), m = path.size();
    // reach[i][j]: the first i words can say the first j phones.
    std::vector<std::vector<char>> reach(n + 1, std::vector<char>(m + 1, 0));
    reach[0][0] = 1;
    auto says = [&](size_t i, size_t j) {
        const auto& w = wordPhones[i];
        return !w.empty() && j + w.size() <= m && std::equal(w.begin(), w.end(), path.begin() + long(j));
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= m; ++j) {
            if (!reach[i][j])
                continue;
            reach[i + 1][j] = 1;
            if (says(i, j))
                reach[i + 1][j + wordPhones[i].size()] = 1;
        }
    size_t j = m;
    while (j > 0 && !reach[n][j])
        --j;
    if (j == 0)
        return {};
    std::vector<long> starts(n, -1);
    for (size_t i = n; i-- > 0;) {
        const size_t len = wordPhones[i].size();
        if (len > 0 && j >= len && reach[i][j - len] && says(i, j - len)) {
            j -= len;
            starts[i] = long(j);
        }
    }
    return starts;
}

// Which words of the sentence the competing alignment's path (pauses taken out) says as
// themselves: for each word the index of its first phone on the path, or -1 where loop phones
// took its place. Empty when the path is not one the challenge grammar allows.
std::vector<long> wordsOrLoops(const std::vector<std::vector<std::string>>& wordPhones, const std::vector<std::string>& path)
{
    const size_t n = wordPhones.size(), m = path.size();
    auto own = [&](size_t i, size_t j) {
        const auto& w = wordPhones[i];
        if (w.empty() || j + w.size() > m)
            return false;
        for (size_t k = 0; k < w.size(); ++k)
            if (path[j + k] != phoneWordPrefix + w[k])
                return false;
        return true;
    };
    auto loop = [&](size_t j) { return j < m && path[j].rfind(loopWordPrefix, 0) == 0; };
    // reach[i][j]: the first i words can say the first j labels.
    std::vector<std::vector<char>> reach(n + 1, std::vector<char>(m + 1, 0));
    reach[0][0] = 1;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= m; ++j) {
            if (!reach[i][j])
                continue;
            if (own(i, j))
                reach[i + 1][j + wordPhones[i].size()] = 1;
            for (size_t k = j; loop(k); ++k)
                reach[i + 1][k + 1] = 1;
        }
    if (!reach[n][m])
        return {};
    std::vector<long> starts(n, -1);
    size_t j = m;
    for (size_t i = n; i-- > 0;) {
        const size_t len = wordPhones[i].size();
        if (len > 0 && j >= len && reach[i][j - len] && own(i, j - len)) {
            j -= len;
            starts[i] = long(j);
            continue;
        }
        size_t k = j;
        while (k > 0 && loop(k - 1) && !reach[i][k - 1])
            --k;
        if (k == 0 || !loop(k - 1))
            return {};
        j = k - 1;
    }
    return starts;
}

// How much a word's own frames back it, from its goodness of pronunciation, its length and what
// the free decodes heard there, as a factor on its accuracy. Fitted on one half of the speakers of the
// development corpus (logistic, a word read as itself against a word read as another word).
double backing(const WordEvidence& e)
{
    const double z = wordFitBias + wordFitGoodness * e.goodness / 100 + wordFitLooped * e.looped + wordFitHeard * e.heard +
                     wordFitShort / double(std::max<size_t>(e.phones, 1)) + wordFitPace * std::max(0.0, e.pace - 3) +
                     wordFitFreed * e.freed / 100 + wordFitRival * e.rival;
    const double sure = 1.0 / (1.0 + std::exp(-z));
    return std::clamp(sure / wordFitSure, 0.0, 1.0);
}

// A word the strict alignment squeezed to about the shortest length the model allows, beside a
// word whose frames the competing alignment gave to free phones, lost its frames to that word (a
// word read as another word pulls its neighbours' frames in): its goodness says nothing of how it
// was said, so it is shown just outside the red band instead. Not where the competing alignment
// displaced more than half the sentence: that sentence was not the one read.
constexpr double squeezedPace = 4.0;     // aligned frames per phone, at most
constexpr double squeezedGoodness = 15;  // below this the word is taken to have had no frames of its own
constexpr double squeezedShown = 56;
constexpr double shownRedBelow = 55; // the score bands' lowest colour
constexpr double squeezedAtMostDisplaced = 0.5;

long processId()
{
#ifdef _WIN32
    return long(::_getpid());
#else
    return long(::getpid());
#endif
}

// A new folder of this process's own for a decoder's senone dumps, empty when none can be made.
std::string makeSenoneDir()
{
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto dir = temp / ("kestrune-senones-" + std::to_string(processId()) + "-" + std::to_string(counter++));
        // Only a folder made here is used: one that already exists may belong to someone else.
        if (std::filesystem::create_directory(dir, ec) && !ec) {
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
            return dir.string();
        }
    }
    return {};
}

// A dump the decoder wrote to its folder as a plain file, taken out of it: the utterance number it
// is named by and its bytes. Every file there goes.
std::optional<std::pair<unsigned, std::string>> takeLeftoverDump(const std::string& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        files.push_back(entry.path());
    std::optional<std::pair<unsigned, std::string>> dump;
    for (const auto& file : files) {
        const std::string stem = file.stem().string();
        if (file.extension() == ".sen" && !stem.empty() && stem.find_first_not_of("0123456789") == std::string::npos) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes(std::istreambuf_iterator<char>(in), {});
            if (!in.bad())
                dump = std::make_pair(unsigned(std::stoul(stem)), std::move(bytes));
        }
        std::filesystem::remove(file, ec);
    }
    return dump;
}

// Carries the senone scores a phone loop writes to its folder into a stream. Where it can, it puts
// a pipe where the decode will write, so that the scores flow while they are computed; otherwise
// they follow once the decode is done. The stream is finished when the feed ends, whatever happened.
class SenoneFeed {
public:
    explicit SenoneFeed(SenoneStream& senones) : _senones(senones) {}
    ~SenoneFeed() { end(); }
    SenoneFeed(const SenoneFeed&) = delete;
    SenoneFeed& operator=(const SenoneFeed&) = delete;

    // Before the decode: its folder, and the number its dump will be named by.
    void begin(const std::string& dir, unsigned utterance)
    {
        _dir = dir;
#ifndef _WIN32
        char name[24];
        std::snprintf(name, sizeof name, "/%09u.sen", utterance);
        const std::string pipe = dir + name;
        if (::mkfifo(pipe.c_str(), 0600) != 0)
            return;
        _pipe = pipe;
        // Both ends open at once without waiting for the other side: the decode's own opening
        // then finds a reader, and the reader sees the end only once this feed lets go of its
        // writing end, after the decode is done.
        const int reading = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        _holding = reading < 0 ? -1 : ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (_holding < 0) {
            if (reading >= 0)
                ::close(reading);
            return;
        }
        ::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) & ~O_NONBLOCK);
        _reader = std::thread([this, reading] {
            char buffer[1 << 16];
            for (;;) {
                const ssize_t n = ::read(reading, buffer, sizeof buffer);
                if (n > 0)
                    _senones.append(buffer, size_t(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
            ::close(reading);
        });
#else
        (void)utterance;
#endif
    }

    // After the decode: the rest of the scores, and the stream's end. The number of the dump the
    // decoder wrote as a plain file, if it did.
    std::optional<unsigned> end()
    {
        if (_ended)
            return std::nullopt;
        _ended = true;
#ifndef _WIN32
        if (_holding >= 0)
            ::close(_holding);
        if (_reader.joinable())
            _reader.join();
        if (!_pipe.empty())
            ::unlink(_pipe.c_str());
#endif
        std::optional<unsigned> written;
        if (!_dir.empty())
            if (auto leftover = takeLeftoverDump(_dir)) {
                written = leftover->first;
                if (_senones.size() == 0)
                    _senones.append(leftover->second.data(), leftover->second.size());
            }
        _senones.finish();
        return written;
    }

private:
    SenoneStream& _senones;
    std::string _dir;
    bool _ended = false;
#ifndef _WIN32
    std::string _pipe;
    int _holding = -1;
    std::thread _reader;
#endif
};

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
    const auto displaced = std::count_if(evidence.begin(), evidence.end(), [](const WordEvidence& e) { return e.displaced; });
    if (evidence.empty() || double(displaced) > squeezedAtMostDisplaced * double(evidence.size()))
        return;
    auto squeezed = [](const WordEvidence& e) { return e.aligned && e.pace <= squeezedPace; };
    for (size_t i = 0; i < evidence.size() && i < words.size(); ++i) {
        const WordEvidence& e = evidence[i];
        if (!squeezed(e) || e.goodness >= squeezedGoodness || e.voiced < 1.0)
            continue;
        const bool besideDisplaced = (i > 0 && evidence[i - 1].displaced && !squeezed(evidence[i - 1])) ||
                                     (i + 1 < evidence.size() && evidence[i + 1].displaced && !squeezed(evidence[i + 1]));
        if (!besideDisplaced || words[i].accuracy >= squeezedShown)
            continue;
        words[i].accuracy = squeezedShown;
        for (PhonemeScore& p : words[i].phonemes)
            p.accuracy = std::max(p.accuracy, squeezedShown);
    }
}

Assessment LocalScorer::assess(const Recording& recording, const std::string& referenceText)
{
    bool heardAnyWord = false;
    Assessment result = score(recording, referenceText, nullptr, &heardAnyWord);
    // The free word decode heard only pauses and fillers.
    if (!heardAnyWord)
        throw Problem(ProblemKind::noSpeech, noSpeechDetail);
    return result;
}

Assessment LocalScorer::assess(const Recording& recording, const std::string& referenceText, std::vector<WordEvidence>* evidence)
{
    return score(recording, referenceText, evidence, nullptr);
}

Assessment LocalScorer::score(const Recording& recording, const std::string& referenceText, std::vector<WordEvidence>* evidence,
                              bool* heardAnyWord)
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

    const size_t phoneCount =
        std::accumulate(wordPhones.begin(), wordPhones.end(), size_t(0), [](size_t n, const auto& w) { return n + w.size(); });
    auto phonesOf = [](const std::vector<Segment>& aligned) {
        std::vector<const Segment*> path;
        for (const Segment& s : aligned)
            if (s.label.rfind(phoneWordPrefix, 0) == 0)
                path.push_back(&s);
        return path;
    };
    auto alignWith = [&](DecoderPool& pool, InPlace inPlace, int& frames) {
        auto lease = pool.acquire();
        ps_decoder_t* ps = lease.get();
        if (!alignTo(ps, grammar(wordPhones, inPlace)))
            throw Problem(ProblemKind::internal, "The offline scorer could not prepare the sentence.");
        return decode(ps, recording, senones, frames);
    };

    auto wordStarts = [&](const std::vector<const Segment*>& path) {
        std::vector<std::string> labels;
        for (const Segment* s : path)
            labels.push_back(s->label.substr(phoneWordPrefix.size()));
        return wordsOnPath(wordPhones, labels);
    };
    auto placed = [](const std::vector<long>& starts) { return std::count_if(starts.begin(), starts.end(), [](long at) { return at >= 0; }); };

    // The aligned phones without pauses, and where each word's first phone is on that path.
    int frames = 0;
    std::vector<Segment> aligned;
    std::vector<const Segment*> path;
    std::vector<long> starts;
    std::vector<Segment> lenient;
    if (!words.empty()) {
        aligned = alignWith(*_aligners, InPlace::nothing, frames);
        path = phonesOf(aligned);
        if (path.size() == phoneCount) {
            long at = 0;
            for (const auto& w : wordPhones) {
                starts.push_back(at);
                at += long(w.size());
            }
        } else {
            // The strict alignment lost its way (speech much faster than the model expects, a
            // word not said at all): align again without pruning, letting words be left out,
            // and keep whichever places more words.
            starts = wordStarts(path);
            int lenientFrames = 0;
            lenient = alignWith(*_lenientAligners, InPlace::skip, lenientFrames);
            const std::vector<const Segment*> lenientPath = phonesOf(lenient);
            std::vector<long> lenientStarts = wordStarts(lenientPath);
            if (placed(lenientStarts) >= placed(starts) && placed(lenientStarts) > 0) {
                path = lenientPath;
                starts = std::move(lenientStarts);
                frames = lenientFrames;
            }
            if (placed(starts) == 0) {
                // Nothing placed at all: the longest start of the sentence that aligns strictly.
                const std::vector<std::vector<std::string>> all = wordPhones;
                size_t fits = 0, fails = all.size();
                while (fails - fits > 1) {
                    const size_t mid = (fits + fails) / 2;
                    wordPhones.assign(all.begin(), all.begin() + long(mid));
                    int prefixFrames = 0;
                    std::vector<Segment> tried = alignWith(*_aligners, InPlace::nothing, prefixFrames);
                    const size_t wanted = std::accumulate(wordPhones.begin(), wordPhones.end(), size_t(0),
                                                          [](size_t n, const auto& w) { return n + w.size(); });
                    if (phonesOf(tried).size() == wanted) {
                        fits = mid;
                        lenient = std::move(tried);
                        frames = prefixFrames;
                    } else {
                        fails = mid;
                    }
                }
                wordPhones = all;
                path = phonesOf(lenient);
                starts.assign(wordPhones.size(), -1);
                long at = 0;
                for (size_t i = 0; i < fits; ++i) {
                    starts[i] = at;
                    at += long(wordPhones[i].size());
                }
                if (fits == 0)
                    path.clear();
            }
        }
    }
    const std::vector<Segment> heard = recognised.get();
    const std::vector<Segment> challenge = challenged.valid() ? challenged.get() : std::vector<Segment>{};
    std::vector<const Segment*> challengePath;
    std::vector<std::string> challengeLabels;
    for (const Segment& s : challenge)
        if (s.label.rfind(phoneWordPrefix, 0) == 0 || s.label.rfind(loopWordPrefix, 0) == 0) {
            challengePath.push_back(&s);
            challengeLabels.push_back(s.label);
        }
    const std::vector<long> challengeStarts = wordsOrLoops(wordPhones, challengeLabels);

    // The phone loop's score spread over its frames: the best any phone sequence does there.
    for (const Segment& s : loop)
        frames = std::max(frames, s.last + 1);
    std::vector<double> free(size_t(std::max(frames, 1)), 0.0);
    for (const Segment& s : loop) {
        const int n = s.last - s.first + 1;
        for (int f = s.first; f <= s.last && f < frames; ++f)
            free[size_t(f)] = s.score / n;
    }
    // Each phone's accuracy over the frames an alignment gave it: its goodness of pronunciation,
    // per frame, in the units phoneAccuracy was fitted in (PocketSphinx keeps acoustic scores
    // shifted right by 10 bits).
    auto phoneGoodness = [&](const std::vector<const Segment*>& on, long from, size_t count) {
        std::vector<double> gops;
        for (size_t k = 0; k < count; ++k) {
            const Segment& s = *on[size_t(from) + k];
            double best = 0;
            for (int f = s.first; f <= s.last && f < frames; ++f)
                best += free[size_t(f)];
            gops.push_back(1024 * (s.score - best) / (s.last - s.first + 1));
        }
        return gops;
    };
    auto accuraciesOf = [](std::vector<double> gops) {
        for (double& a : gops)
            a = phoneAccuracy(a);
        return gops;
    };
    // The competing alignment's score spread over its frames, pauses and loops included.
    std::vector<double> rival(free.size(), 0.0);
    for (const Segment& s : challenge) {
        const int n = s.last - s.first + 1;
        for (int f = s.first; f <= s.last && f < frames; ++f)
            if (f >= 0)
                rival[size_t(f)] = s.score / n;
    }

    Assessment result;
    std::vector<WordEvidence> found(words.size());
    std::vector<std::string> heardInPlace(words.size()); // the free phone loop's phones over each word, in IPA
    for (size_t i = 0; i < words.size(); ++i) {
        const std::vector<std::string>& phones = wordPhones[i];
        WordScore w;
        w.word = words[i];
        for (const std::string& phone : phones)
            w.phonemes.push_back(PhonemeScore{ipaOf(phone), 0});
        if (i < starts.size() && starts[i] >= 0) {
            WordEvidence& e = found[i];
            e.gops = phoneGoodness(path, starts[i], phones.size());
            const std::vector<double> accuracies = accuraciesOf(e.gops);
            for (size_t k = 0; k < phones.size(); ++k)
                w.phonemes[k].accuracy = accuracies[k];
            const int first = path[size_t(starts[i])]->first;
            const int last = path[size_t(starts[i]) + phones.size() - 1]->last;
            e.aligned = true;
            e.goodness = std::accumulate(accuracies.begin(), accuracies.end(), 0.0) / double(phones.size());
            {
                double own = 0, best = 0, other = 0;
                for (size_t k = 0; k < phones.size(); ++k)
                    own += path[size_t(starts[i]) + k]->score;
                for (int f = first; f <= last && f < frames; ++f) {
                    best += free[size_t(f)];
                    other += rival[size_t(f)];
                }
                e.ratio = 1024 * (own - best) / double(last - first + 1);
                // Where the competing alignment found no way through the sentence, free phones are
                // the word's only rival.
                e.rival = challengeStarts.empty() ? e.ratio : 1024 * (own - other) / double(last - first + 1);
            }
            // The competing alignment: whether free phones took the word's place, and how well
            // the word does on the frames it gave it.
            // Where that decode found no path through the whole grammar, the strict alignment's
            // evidence stands alone.
            e.displaced = !challengeStarts.empty() && challengeStarts[i] < 0;
            e.freed = e.goodness;
            if (!challengeStarts.empty()) {
                e.freed = 0;
                if (challengeStarts[i] >= 0) {
                    e.freedGops = phoneGoodness(challengePath, challengeStarts[i], phones.size());
                    const std::vector<double> freed = accuraciesOf(e.freedGops);
                    e.freed = std::accumulate(freed.begin(), freed.end(), 0.0) / double(phones.size());
                    // A neighbour the strict alignment squeezed is judged on the frames it had room in.
                    if (e.freed > e.goodness)
                        for (size_t k = 0; k < phones.size(); ++k)
                            w.phonemes[k].accuracy = freed[k];
                }
            }
            // How much of the word's own frames the competing alignment's free phones took.
            int taken = 0;
            for (const Segment* s : challengePath)
                if (s->label.rfind(loopWordPrefix, 0) == 0)
                    taken += std::max(0, std::min(s->last, last) - std::max(s->first, first) + 1);
            e.overrun = double(taken) / double(last - first + 1);
            e.phones = phones.size();
            e.pace = double(last - first + 1) / double(phones.size());
            // What the phone loop heard over the word's frames.
            std::vector<std::string> loopPhones;
            for (const Segment& s : loop)
                if ((s.first + s.last) / 2 >= first && (s.first + s.last) / 2 <= last && isModelPhone(s.label))
                    loopPhones.push_back(s.label);
            e.looped = phoneLikeness(phones, loopPhones);
            for (const std::string& p : loopPhones)
                heardInPlace[i] += ipaOf(p);
            // What the word decode heard there: the word itself, or words that sound like it.
            std::vector<std::string> heardPhones;
            for (const Segment& h : heard) {
                const int overlap = std::min(h.last, last) - std::max(h.first, first) + 1;
                if (overlap <= 0 || 2 * overlap < std::min(h.last - h.first + 1, last - first + 1))
                    continue;
                if (PronunciationLexicon::lookupForm(h.label) == PronunciationLexicon::lookupForm(w.word)) {
                    heardPhones = phones;
                    break;
                }
                const auto more = _lexicon->phones(h.label);
                heardPhones.insert(heardPhones.end(), more.begin(), more.end());
            }
            e.heard = phoneLikeness(phones, heardPhones);
            // Digital silence and a far-off murmur still align; without voice there is no word.
            const double voiced = levelWeight(levelDb(recording, first, last));
            e.voiced = voiced;
            const double weight = voiced * backing(e);
            w.accuracy = std::min(100.0, std::max(e.goodness, e.freed) * wordFitGain) * weight;
            for (PhonemeScore& p : w.phonemes)
                p.accuracy = std::min(100.0, p.accuracy * wordFitGain) * weight;
            w.offsetMs = std::int64_t(first) * frameMs;
            w.durationMs = std::int64_t(last - first + 1) * frameMs;
        }
        result.words.push_back(std::move(w));
    }
    giveBackSqueezed(result.words, found);

    // What the scorer judged was said: the words of the sentence it found in the recording, and in
    // place of a word it shows red (not said as itself), the phones heard there, so that the line
    // agrees with the words' colours. Words it could not place are left out.
    std::string judged;
    for (size_t i = 0; i < result.words.size(); ++i) {
        if (!found[i].aligned)
            continue;
        std::string shown = result.words[i].word;
        if (result.words[i].accuracy < shownRedBelow)
            shown = heardInPlace[i].empty() ? "…" : "/" + heardInPlace[i] + "/";
        judged += (judged.empty() ? "" : " ") + shown;
    }
    if (!judged.empty())
        result.recognizedText = judged;
    if (evidence)
        *evidence = std::move(found);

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
    if (heardAnyWord)
        *heardAnyWord = !heard.empty();
    return result;
}

} // namespace kestrune::server
