#include "scoring/alignment.h"

#include "base/problem.h"
#include "scoring/decoder_pool.h"
#include "scoring/text_stream.h"

#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sstream>

namespace kestrune::server::sphinx {

namespace {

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

} // namespace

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

Alignment alignSentence(std::vector<std::vector<std::string>> wordPhones, const Recording& recording, SenoneStream& senones,
                        DecoderPool& aligners, DecoderPool& lenientAligners)
{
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
    Alignment alignment;
    int& frames = alignment.frames;
    std::vector<Segment>& aligned = alignment.strict;
    std::vector<const Segment*>& path = alignment.path;
    std::vector<long>& starts = alignment.starts;
    std::vector<Segment>& lenient = alignment.fallback;
    if (!wordPhones.empty()) {
        aligned = alignWith(aligners, InPlace::nothing, frames);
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
            lenient = alignWith(lenientAligners, InPlace::skip, lenientFrames);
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
                    std::vector<Segment> tried = alignWith(aligners, InPlace::nothing, prefixFrames);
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
    return alignment;
}

Challenge challengeOf(const std::vector<Segment>& challenge, const std::vector<std::vector<std::string>>& wordPhones)
{
    Challenge result;
    std::vector<std::string> labels;
    for (const Segment& s : challenge)
        if (s.label.rfind(phoneWordPrefix, 0) == 0 || s.label.rfind(loopWordPrefix, 0) == 0) {
            result.path.push_back(&s);
            labels.push_back(s.label);
        }
    result.starts = wordsOrLoops(wordPhones, labels);
    return result;
}

} // namespace kestrune::server::sphinx
