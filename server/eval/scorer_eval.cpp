// kestrune-scorer-eval: measures the offline scorer on a folder of read speech (speechocean762's
// layout: text with "<id>\t<TRANSCRIPT>" lines and wav/<id>.wav) and prints its figures.
// The corpus is split into two fixed halves by speaker (the first five digits of an utterance
// id): the scorer's constants are fitted on half 1, and half 2 is the held-out report.
// A replaced word is measured twice: replaced by a word of the whole dictionary, and by a word of
// four letters or more from the corpus's own sentences, the harder and more usual case.
//
//   kestrune-scorer-eval [--data DIR] [--model DIR] [--half 1|2|both] [--limit N] [--features] [--verbose]
#include "base/wav_audio.h"
#include "http/assessment_json.h"
#include "scoring/assessment.h"
#include "scoring/local_scorer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrune::server;

namespace {

struct Utterance {
    std::string id;
    std::string speaker;
    std::vector<std::string> words;
    Recording recording;
};

std::vector<Utterance> loadCorpus(const std::string& dir)
{
    std::ifstream text(dir + "/text");
    if (!text)
        throw std::runtime_error("cannot read " + dir + "/text");
    std::vector<Utterance> corpus;
    for (std::string line; std::getline(text, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        Utterance u;
        u.id = line.substr(0, tab);
        u.speaker = u.id.substr(0, 5);
        u.words = referenceWords(line.substr(tab + 1));
        std::ifstream wav(dir + "/wav/" + u.id + ".wav", std::ios::binary);
        std::stringstream bytes;
        bytes << wav.rdbuf();
        u.recording = readWav(bytes.str());
        if (!u.words.empty())
            corpus.push_back(std::move(u));
    }
    return corpus;
}

// Area under the ROC curve: the chance that a matched score beats a mismatched one (ties count half).
double areaUnderCurve(const std::vector<double>& positives, const std::vector<double>& negatives)
{
    double wins = 0;
    for (double p : positives)
        for (double n : negatives)
            wins += p > n ? 1.0 : p == n ? 0.5 : 0.0;
    return positives.empty() || negatives.empty() ? 0 : wins / double(positives.size() * negatives.size());
}

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const auto& w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

struct Timer {
    double seconds = 0;
    double audio = 0;
};

Assessment timedAssess(LocalScorer& scorer, const Recording& r, const std::vector<std::string>& words, Timer& timer,
                       std::vector<WordEvidence>* evidence = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    Assessment a = scorer.assess(r, joined(words), evidence);
    timer.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timer.audio += r.seconds();
    return a;
}


// Half 1 or 2 of a speaker: the sorted speakers alternate, so both halves hold children and
// adults of every recording session alike.
std::map<std::string, int> speakerHalves(const std::vector<Utterance>& corpus)
{
    std::set<std::string> speakers;
    for (const Utterance& u : corpus)
        speakers.insert(u.speaker);
    std::map<std::string, int> halves;
    int k = 0;
    for (const std::string& s : speakers)
        halves[s] = 1 + (k++ % 2);
    return halves;
}

// Another word of the list in place of a word, the same for every run.
std::string otherWord(const std::vector<std::string>& dictionary, const std::string& word, std::mt19937& random)
{
    std::string other;
    do {
        other = dictionary[std::uniform_int_distribution<size_t>(0, dictionary.size() - 1)(random)];
    } while (other.size() < 2 || other.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos ||
             PronunciationLexicon::lookupForm(word) == other);
    return other;
}

double mean(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

constexpr double redBelow = 55; // the score bands' lowest colour

void printEvidence(const char* kind, const Utterance& u, const std::vector<std::string>& words, const Assessment& a,
                   const std::vector<WordEvidence>& evidence, long replaced)
{
    for (size_t k = 0; k < evidence.size() && k < a.words.size(); ++k)
        std::printf("F %s %s %zu %d %d %.3f %.3f %.3f %.2f %zu %s %.2f %d %.3f %.3f %.3f\n", kind, u.id.c_str(), k, long(k) == replaced ? 1 : 0,
                    evidence[k].aligned ? 1 : 0, evidence[k].goodness, evidence[k].looped, evidence[k].heard, a.words[k].accuracy,
                    a.words[k].phonemes.size(), a.words[k].word.c_str(), evidence[k].pace, evidence[k].displaced ? 1 : 0, evidence[k].freed,
                    evidence[k].voiced, evidence[k].overrun);
    for (size_t k = 0; k < evidence.size() && k < a.words.size(); ++k) {
        auto list = [](const std::vector<double>& v) {
            std::string s;
            for (double x : v)
                s += (s.empty() ? "" : ",") + std::to_string(x);
            return s.empty() ? std::string("-") : s;
        };
        std::printf("G %s %s %zu %.3f %.3f %s %s\n", kind, u.id.c_str(), k, evidence[k].ratio, evidence[k].rival,
                    list(evidence[k].gops).c_str(), list(evidence[k].freedGops).c_str());
    }
}

// The words of the corpus's own sentences with four letters or more that the lexicon can say,
// each once, in the order first met.
std::vector<std::string> corpusWords(const std::vector<Utterance>& corpus, const PronunciationLexicon& lexicon)
{
    std::vector<std::string> words;
    std::set<std::string> seen;
    for (const Utterance& u : corpus)
        for (const std::string& w : u.words) {
            const std::string form = PronunciationLexicon::lookupForm(w);
            const auto letters = std::count_if(form.begin(), form.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
            if (letters >= 4 && lexicon.contains(form) && seen.insert(form).second)
                words.push_back(form);
        }
    return words;
}

struct Replaced {
    size_t cases = 0;
    size_t lowest = 0; // strictly below every other word of its sentence
    size_t red = 0;
};

// Each recording of the half with one word of its sentence replaced by pick(word), the same for every run.
template <typename Pick>
Replaced replaceOneWord(LocalScorer& scorer, const std::vector<const Utterance*>& half, const char* kind, std::mt19937 random,
                        bool features, bool verbose, Timer& timer, Pick pick)
{
    Replaced r;
    std::vector<WordEvidence> evidence;
    for (const Utterance* u : half) {
        if (u->words.size() < 2)
            continue;
        std::vector<std::string> words = u->words;
        const size_t at = std::uniform_int_distribution<size_t>(0, words.size() - 1)(random);
        words[at] = pick(words[at], random);
        const Assessment a = timedAssess(scorer, u->recording, words, timer, &evidence);
        if (features)
            printEvidence(kind, *u, words, a, evidence, long(at));
        if (a.words.size() != words.size())
            throw std::runtime_error("the scorer dropped a word of " + joined(words));
        ++r.cases;
        bool isLowest = true;
        for (size_t k = 0; k < a.words.size(); ++k)
            if (k != at && a.words[k].accuracy <= a.words[at].accuracy)
                isLowest = false;
        r.lowest += isLowest ? 1 : 0;
        r.red += a.words[at].accuracy < redBelow ? 1 : 0;
        if (verbose && !isLowest)
            std::printf("  missed (%s): %s \"%s\" -> \"%s\" (%.1f)\n", kind, u->id.c_str(), u->words[at].c_str(), words[at].c_str(),
                        a.words[at].accuracy);
    }
    return r;
}

// The figures of one half.
void measureHalf(LocalScorer& scorer, const std::vector<Utterance>& corpus, const std::vector<const Utterance*>& half, int number,
                 bool features, bool verbose, Timer& timer)
{
    // 1. Each recording with its own sentence and with another recording's different sentence.
    std::vector<double> matched, mismatched;
    size_t ownWords = 0, ownRed = 0;
    std::vector<WordEvidence> evidence;
    for (size_t i = 0; i < half.size(); ++i) {
        const Utterance& u = *half[i];
        size_t other = (i * 7 + 13) % corpus.size();
        while (joined(corpus[other].words) == joined(u.words))
            other = (other + 1) % corpus.size();
        const Assessment own = timedAssess(scorer, u.recording, u.words, timer, &evidence);
        if (features)
            printEvidence("own", u, u.words, own, evidence, -1);
        const Assessment wrong = timedAssess(scorer, u.recording, corpus[other].words, timer, &evidence);
        if (features)
            printEvidence("other", u, corpus[other].words, wrong, evidence, -1);
        matched.push_back(own.accuracy);
        mismatched.push_back(wrong.accuracy);
        for (const WordScore& w : own.words) {
            ++ownWords;
            ownRed += w.accuracy < redBelow ? 1 : 0;
        }
        if (verbose)
            std::printf("  %s own %.1f other %.1f  \"%s\" / heard \"%s\"\n", u.id.c_str(), own.accuracy, wrong.accuracy,
                        joined(u.words).c_str(), own.recognizedText.value_or("").c_str());
    }

    // 2. One word replaced by another word, once per recording: a word of the whole dictionary
    // (mostly rare words whose sounds differ from anything in the sentence), and a word of four
    // letters or more from the corpus's own sentences (the common words learners meet). A
    // replaced word that ties with another word of its sentence is not the lowest.
    const auto& dictionary = scorer.lexicon().words();
    const std::vector<std::string> common = corpusWords(corpus, scorer.lexicon());
    const Replaced byDictionary = replaceOneWord(scorer, half, "replaced", std::mt19937(762 + number), features, verbose, timer,
                                                 [&](const std::string& word, std::mt19937& random) { return otherWord(dictionary, word, random); });
    const Replaced byCorpus = replaceOneWord(scorer, half, "replaced-corpus", std::mt19937(7620 + number), features, verbose, timer,
                                             [&](const std::string& word, std::mt19937& random) { return otherWord(common, word, random); });

    // 3. The same recording twice gives the same answer.
    bool same = true;
    for (size_t i = 0; i < half.size() && i < 5; ++i) {
        const std::string text = joined(half[i]->words);
        same = same && assessmentJson(scorer.assess(half[i]->recording, text)).dump() ==
                           assessmentJson(scorer.assess(half[i]->recording, text)).dump();
    }

    auto percent = [](size_t part, size_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; };
    std::printf("half %d: %zu utterances\n", number, half.size());
    for (const auto& [what, r] : {std::pair{"a dictionary word", byDictionary}, std::pair{"a corpus word (4+ letters)", byCorpus}}) {
        std::printf("  replaced by %s: lowest of its sentence (a tie is a miss): %.1f %% of %zu (goal >= 90 %%)\n", what,
                    percent(r.lowest, r.cases), r.cases);
        std::printf("  replaced by %s: shown red (below %.0f): %.1f %% (goal >= 85 %%)\n", what, redBelow, percent(r.red, r.cases));
    }
    std::printf("  words scored against their own text shown red: %.1f %% of %zu (goal <= 15 %%)\n", percent(ownRed, ownWords), ownWords);
    std::printf("  own vs other sentence, AUC of sentence accuracy: %.4f over %zu pairs (goal >= 0.97)\n",
                areaUnderCurve(matched, mismatched), matched.size());
    std::printf("  mean sentence accuracy: own %.1f, other %.1f\n", mean(matched), mean(mismatched));
    std::printf("  same recording, same answer (5 recordings scored twice): %s\n", same ? "yes" : "NO");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string data = "../shared/data/speechocean762-dev";
    std::string model = LocalScorer::defaultModelDir;
    std::string halves = "both";
    size_t limit = 0;
    bool verbose = false, features = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--data")
            data = value();
        else if (arg == "--model")
            model = value();
        else if (arg == "--half")
            halves = value();
        else if (arg == "--limit")
            limit = std::stoul(value());
        else if (arg == "--features")
            features = true;
        else if (arg == "--verbose")
            verbose = true;
        else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--model DIR] [--half 1|2|both] [--limit N] [--features] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    if (halves != "1" && halves != "2" && halves != "both") {
        std::fprintf(stderr, "kestrune-scorer-eval: --half takes 1, 2 or both\n");
        return 2;
    }

    try {
        const std::vector<Utterance> corpus = loadCorpus(data);
        LocalScorer scorer(model);
        const auto halfOf = speakerHalves(corpus);
        std::vector<const Utterance*> half[2];
        for (const Utterance& u : corpus)
            if (!limit || half[halfOf.at(u.speaker) - 1].size() < limit)
                half[halfOf.at(u.speaker) - 1].push_back(&u);
        std::printf("corpus: %zu utterances from %s, split by speaker (sorted speakers alternate): half 1 %zu, half 2 %zu\n",
                    corpus.size(), data.c_str(), half[0].size(), half[1].size());
        std::printf("half 1 is where the scorer's constants were fitted (in-sample); half 2 is held out and is the report\n");
        Timer timer;
        for (int n = 1; n <= 2; ++n)
            if (halves == "both" || halves == std::to_string(n))
                measureHalf(scorer, corpus, half[n - 1], n, features, verbose, timer);

        // Silence and noise, three seconds each, against real sentences.
        std::mt19937 noise(3);
        std::normal_distribution<double> gauss(0, 1);
        struct Sound {
            const char* name;
            Recording recording;
        };
        std::vector<Sound> sounds;
        const size_t n = 3 * Recording::sampleRate;
        auto make = [&](const char* name, auto sample) {
            Sound s{name, {}};
            s.recording.samples.resize(n);
            for (size_t k = 0; k < n; ++k)
                s.recording.samples[k] = std::int16_t(std::clamp(sample(k), -32768.0, 32767.0));
            sounds.push_back(std::move(s));
        };
        make("digital silence", [](size_t) { return 0.0; });
        make("room silence (-60 dBFS)", [&](size_t) { return gauss(noise) * 33; });
        make("white noise (-20 dBFS)", [&](size_t) { return gauss(noise) * 3277; });
        double brown = 0;
        make("brown noise (-20 dBFS)", [&](size_t) {
            brown = 0.98 * brown + gauss(noise) * 650;
            return brown;
        });
        make("hum 50 Hz (-12 dBFS)", [](size_t k) { return 8200 * std::sin(2 * M_PI * 50 * double(k) / Recording::sampleRate); });
        double loudest = 0;
        for (const Sound& s : sounds) {
            double worst = 0;
            for (size_t k = 0; k < 5 && k < corpus.size(); ++k) {
                const Assessment a = timedAssess(scorer, s.recording, corpus[k * 37 % corpus.size()].words, timer);
                worst = std::max({worst, a.pronunciation, a.accuracy});
            }
            loudest = std::max(loudest, worst);
            if (verbose)
                std::printf("  3 s of %s: highest score %.1f\n", s.name, worst);
        }
        std::printf("silence and noise (5 kinds x 5 sentences): highest pronunciation or accuracy score %.1f (goal < 20)\n", loudest);
        std::printf("speed: %.1f s of scoring for %.1f s of audio, real-time factor %.3f (goal <= 0.25)\n", timer.seconds, timer.audio,
                    timer.audio > 0 ? timer.seconds / timer.audio : 0.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-scorer-eval: %s\n", e.what());
        return 1;
    }
}
