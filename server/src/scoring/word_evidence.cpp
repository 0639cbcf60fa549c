#include "scoring/word_evidence.h"

#include "scoring/pronunciation_lexicon.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace kestrune::server::sphinx {

namespace {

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

} // namespace

double clamp100(double v)
{
    return std::clamp(v, 0.0, 100.0);
}

WeighedWords weighWords(const std::vector<std::string>& words, const std::vector<std::vector<std::string>>& wordPhones,
                        const Hearing& hearing, const PronunciationLexicon& lexicon)
{
    const Recording& recording = hearing.recording;
    const std::vector<Segment>& loop = hearing.loop;
    const std::vector<Segment>& heard = hearing.heard;
    const std::vector<Segment>& challenge = hearing.challenge;
    const std::vector<const Segment*>& challengePath = hearing.challengePath;
    const std::vector<long>& challengeStarts = hearing.challengeStarts;
    const std::vector<const Segment*>& path = hearing.path;
    const std::vector<long>& starts = hearing.starts;
    int frames = hearing.frames;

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

    WeighedWords result;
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
            for (size_t k = 0; k < phones.size(); ++k) {
                const Segment& s = *path[size_t(starts[i]) + k];
                e.phoneFrames.push_back(s.last - s.first + 1);
                std::map<std::string, int> cover;
                for (const Segment& l : loop) {
                    const int overlap = std::min(l.last, s.last) - std::max(l.first, s.first) + 1;
                    if (overlap > 0)
                        cover[isModelPhone(l.label) ? l.label : std::string()] += overlap;
                }
                std::pair<std::string, int> most{"", 0};
                for (const auto& c : cover)
                    if (c.second > most.second)
                        most = c;
                e.loopPhones.push_back(most.first);
                e.loopShares.push_back(double(most.second) / double(s.last - s.first + 1));
            }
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
                const auto more = lexicon.phones(h.label);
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
    result.evidence = std::move(found);
    result.heardInPlace = std::move(heardInPlace);
    return result;
}

} // namespace kestrune::server::sphinx
