// kestrune-scorer-eval: measures the offline scorer on a folder of read speech (speechocean762's
// layout: text with "<id>\t<TRANSCRIPT>" lines and wav/<id>.wav) and prints its figures.
//
//   kestrune-scorer-eval [--data DIR] [--pairs N] [--replacements N] [--model DIR]
#include "assessment.h"
#include "local_scorer.h"
#include "request_body.h"
#include "wav_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrune::server;

namespace {

struct Utterance {
    std::string id;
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

Assessment timedAssess(LocalScorer& scorer, const Recording& r, const std::vector<std::string>& words, Timer& timer)
{
    const auto start = std::chrono::steady_clock::now();
    Assessment a = scorer.assess(r, joined(words));
    timer.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timer.audio += r.seconds();
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    std::string data = "../shared/data/speechocean762-dev";
    std::string model = LocalScorer::defaultModelDir;
    size_t pairs = 200, replacements = 200;
    bool verbose = false;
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
        else if (arg == "--pairs")
            pairs = std::stoul(value());
        else if (arg == "--replacements")
            replacements = std::stoul(value());
        else if (arg == "--verbose")
            verbose = true;
        else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--model DIR] [--pairs N] [--replacements N] [--verbose]\n", argv[0]);
            return 2;
        }
    }

    try {
        const std::vector<Utterance> corpus = loadCorpus(data);
        LocalScorer scorer(model);
        std::printf("corpus: %zu utterances from %s\n", corpus.size(), data.c_str());
        Timer timer;

        // 1. Each recording with its own sentence and with another recording's different sentence.
        std::vector<double> matched, mismatched;
        for (size_t i = 0; i < pairs && !corpus.empty(); ++i) {
            const Utterance& u = corpus[i % corpus.size()];
            size_t other = (i * 7 + 13) % corpus.size();
            while (joined(corpus[other].words) == joined(u.words))
                other = (other + 1) % corpus.size();
            const Assessment own = timedAssess(scorer, u.recording, u.words, timer);
            const Assessment wrong = timedAssess(scorer, u.recording, corpus[other].words, timer);
            matched.push_back(own.accuracy);
            mismatched.push_back(wrong.accuracy);
            if (verbose)
                std::printf("  %s own %.1f other %.1f  \"%s\" / heard \"%s\"\n", u.id.c_str(), own.accuracy, wrong.accuracy,
                            joined(u.words).c_str(), own.recognizedText.value_or("").c_str());
        }
        auto mean = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
        };
        std::printf("matched vs mismatched sentences (%zu pairs): AUC of sentence accuracy %.4f (goal >= 0.95); mean "
                    "accuracy matched %.1f, mismatched %.1f\n",
                    matched.size(), areaUnderCurve(matched, mismatched), mean(matched), mean(mismatched));

        // 2. One word replaced by another word of the dictionary.
        std::mt19937 random(762);
        const auto& dictionary = scorer.lexicon().words();
        size_t cases = 0, lowest = 0;
        for (size_t i = 0; cases < replacements && i < replacements * 10 && !corpus.empty(); ++i) {
            const Utterance& u = corpus[i % corpus.size()];
            if (u.words.size() < 2)
                continue;
            std::vector<std::string> words = u.words;
            const size_t at = std::uniform_int_distribution<size_t>(0, words.size() - 1)(random);
            std::string other;
            do {
                other = dictionary[std::uniform_int_distribution<size_t>(0, dictionary.size() - 1)(random)];
            } while (other.size() < 2 || other.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos ||
                     PronunciationLexicon::lookupForm(words[at]) == other);
            words[at] = other;
            if (verbose)
                std::printf("  case %s %zu\n", u.id.c_str(), at);
            std::fflush(stdout);
            const Assessment a = timedAssess(scorer, u.recording, words, timer);
            ++cases;
            bool isLowest = true;
            for (size_t k = 0; k < a.words.size(); ++k)
                if (k != at && a.words[k].accuracy < a.words[at].accuracy)
                    isLowest = false;
            lowest += isLowest ? 1 : 0;
            if (verbose && !isLowest)
                std::printf("  missed: %s \"%s\" -> \"%s\" (%.1f)\n", u.id.c_str(), u.words[at].c_str(), other.c_str(),
                            a.words[at].accuracy);
        }
        std::printf("replaced word (%zu cases): lowest word accuracy of its sentence in %.1f %% (goal >= 85 %%)\n", cases,
                    cases ? 100.0 * double(lowest) / double(cases) : 0.0);

        // 3. Three seconds of silence and of noise, against real sentences.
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
        for (const Sound& s : sounds) {
            double worst = 0;
            for (size_t k = 0; k < 10 && k < corpus.size(); ++k) {
                const Assessment a = timedAssess(scorer, s.recording, corpus[k * 17 % corpus.size()].words, timer);
                worst = std::max({worst, a.pronunciation, a.accuracy});
            }
            std::printf("3 s of %s: highest pronunciation or accuracy score over 10 sentences %.1f (goal < 20)\n", s.name, worst);
        }

        std::printf("speed: %.1f s of scoring for %.1f s of audio, real-time factor %.3f (goal <= 0.25)\n", timer.seconds, timer.audio,
                    timer.audio > 0 ? timer.seconds / timer.audio : 0.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-scorer-eval: %s\n", e.what());
        return 1;
    }
}
