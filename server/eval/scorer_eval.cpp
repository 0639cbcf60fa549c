// kestrune-scorer-eval: measures the offline scorer against expert raters on a folder of read
// speech in speechocean762's layout (text, utt2spk, scores.json, wav/<id>.wav or .flac).
//
// The speakers, sorted, are dealt into five fixed folds (speaker k into fold k mod 5, numbered
// 1-5). Each fold's utterances are scored with the scoring model fitted without that fold's
// speakers (scripts/train-scorer fits all six models), so every figure is on held-out speakers;
// the table gives each fold and the mean over folds. The field's figures: Pearson's r against the
// experts per phone, per word (accuracy) and per utterance (accuracy, fluency, prosody, total);
// the share of the experts' wrong words (accuracy <= 5) and perfect words (10) shown red (below
// 55, the client's red band); and the real-time factor of one request at a time.
// The older figures (a recording against another sentence, a word replaced by another) follow in a
// second table, on the first --old-limit utterances of each fold.
//
//   kestrune-scorer-eval [--data DIR] [--model DIR] [--scoring-model built-in|hand|FILE] [--limit N]
//                        [--old-limit N] [--takes FILE] [--dump FILE] [--features FILE] [--json FILE] [--verbose]
//
// --dump FILE writes what the scorer measured in each recording (one JSON line per utterance);
// --takes FILE reads such a file instead of scoring again (the real-time factor is then the one
// measured when it was written); --features FILE writes the feature vectors the model reads,
// for scripts/train-scorer, and stops.
#include "base/wav_audio.h"
#include "http/assessment_json.h"
#include "scoring/assessment.h"
#include "scoring/local_scorer.h"
#include "scoring/scoring_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrune::server;
using Json = nlohmann::json;

namespace {

constexpr size_t foldCount = 5;
constexpr double redBelow = 55; // the client's score bands: red below 55

struct Utterance {
    std::string id;
    std::string speaker;
    std::string text;
    std::vector<std::string> words;
    size_t fold = 0;
    const Json* experts = nullptr; // scores.json's entry, null where it has none
};

struct Corpus {
    std::string dir;
    std::vector<Utterance> utterances;
    Json scores;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The recording of an utterance: its WAV, or its FLAC decoded by sox.
Recording loadRecording(const Corpus& corpus, const Utterance& u)
{
    const std::string wav = corpus.dir + "/wav/" + u.id + ".wav";
    if (std::filesystem::exists(wav))
        return readWav(readFile(wav));
    const std::string flac = corpus.dir + "/wav/" + u.id + ".flac";
    if (!std::filesystem::exists(flac))
        throw std::runtime_error("no recording of " + u.id);
    const std::string command = "sox -q '" + flac + "' -t wav -r 16000 -c 1 -b 16 -e signed-integer -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run sox");
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        bytes.append(buffer, n);
    if (pclose(pipe) != 0)
        throw std::runtime_error("sox could not decode " + flac);
    return readWav(bytes);
}

Corpus loadCorpus(const std::string& dir)
{
    Corpus corpus;
    corpus.dir = dir;
    std::map<std::string, std::string> speakerOf;
    if (std::filesystem::exists(dir + "/utt2spk")) {
        std::istringstream lines(readFile(dir + "/utt2spk"));
        for (std::string id, speaker; lines >> id >> speaker;)
            speakerOf[id] = speaker;
    }
    if (std::filesystem::exists(dir + "/scores.json"))
        corpus.scores = Json::parse(readFile(dir + "/scores.json"));
    std::istringstream text(readFile(dir + "/text"));
    for (std::string line; std::getline(text, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        Utterance u;
        u.id = line.substr(0, tab);
        u.text = line.substr(tab + 1);
        const auto found = speakerOf.find(u.id);
        u.speaker = found != speakerOf.end() ? found->second : u.id.substr(0, 4);
        u.words = referenceWords(u.text);
        if (!u.words.empty())
            corpus.utterances.push_back(std::move(u));
    }
    for (Utterance& u : corpus.utterances)
        if (corpus.scores.is_object() && corpus.scores.contains(u.id))
            u.experts = &corpus.scores.at(u.id);
    std::set<std::string> speakers;
    for (const Utterance& u : corpus.utterances)
        speakers.insert(u.speaker);
    std::map<std::string, size_t> foldOf;
    size_t k = 0;
    for (const std::string& s : speakers)
        foldOf[s] = k++ % foldCount;
    for (Utterance& u : corpus.utterances)
        u.fold = foldOf.at(u.speaker);
    return corpus;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const auto& w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

double pearson(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = std::min(x.size(), y.size());
    if (n < 2)
        return std::nan("");
    const double mx = std::accumulate(x.begin(), x.begin() + long(n), 0.0) / double(n);
    const double my = std::accumulate(y.begin(), y.begin() + long(n), 0.0) / double(n);
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : std::nan("");
}

std::string stripStress(const std::string& phone)
{
    std::string p = phone;
    while (!p.empty() && std::isdigit(static_cast<unsigned char>(p.back())))
        p.pop_back();
    return p;
}

// Pairs (scorer's phone, expert's phone) of the longest common subsequence of two phone strings:
// the scorer's dictionary and the corpus's do not always agree on a word's phones.
std::vector<std::pair<size_t, size_t>> matchPhones(const std::vector<std::string>& ours, const std::vector<std::string>& theirs)
{
    const size_t n = ours.size(), m = theirs.size();
    std::vector<std::vector<int>> table(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            table[i][j] = ours[i] == theirs[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (ours[i] == theirs[j]) {
            pairs.emplace_back(i, j);
            ++i;
            ++j;
        } else if (table[i + 1][j] >= table[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// The figures of one fold, gathered as pairs of (scorer, experts).
struct Gathered {
    std::vector<double> phone[2], word[2], accuracy[2], fluency[2], prosodic[2], total[2];
    size_t wrongWords = 0, wrongRed = 0, perfectWords = 0, perfectRed = 0;
    size_t utterances = 0, wordsUnmatched = 0, phonesUnmatched = 0;
    double seconds = 0, audio = 0;
};

void gather(Gathered& g, const Utterance& u, const Assessment& a, const ScoredTake& take)
{
    ++g.utterances;
    const Json& e = *u.experts;
    auto pair = [](std::vector<double>* into, double ours, double theirs) {
        into[0].push_back(ours);
        into[1].push_back(theirs);
    };
    pair(g.accuracy, a.accuracy, e.at("accuracy").get<double>());
    pair(g.fluency, a.fluency, e.at("fluency").get<double>());
    // The hand-set scorer judges no prosody; its fluency stands in.
    pair(g.prosodic, a.prosody.value_or(a.fluency), e.at("prosodic").get<double>());
    pair(g.total, a.pronunciation, e.at("total").get<double>());
    const Json& words = e.at("words");
    if (words.size() != a.words.size()) {
        g.wordsUnmatched += words.size();
        return;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const Json& w = words[i];
        const double expert = w.at("accuracy").get<double>();
        pair(g.word, a.words[i].accuracy, expert);
        const bool red = a.words[i].accuracy < redBelow;
        if (expert <= 5) {
            ++g.wrongWords;
            g.wrongRed += red ? 1 : 0;
        }
        if (expert >= 10) {
            ++g.perfectWords;
            g.perfectRed += red ? 1 : 0;
        }
        if (w.at("phone_scores").is_null())
            continue;
        std::vector<std::string> theirs;
        for (const Json& p : w.at("phones"))
            theirs.push_back(stripStress(p.get<std::string>()));
        const auto& scores = w.at("phone_scores");
        const auto pairs = matchPhones(take.phones.at(i), theirs);
        g.phonesUnmatched += theirs.size() - pairs.size();
        for (const auto& [ours, their] : pairs)
            pair(g.phone, a.words[i].phonemes.at(ours).accuracy, scores.at(their).get<double>());
    }
}

struct Figure {
    const char* key;
    const char* name;
    const char* goal;
    bool percent;
};

const std::vector<Figure> figures = {
    {"phone_r", "phone accuracy r", ">= 0.50", false},     {"word_r", "word accuracy r", ">= 0.55", false},
    {"accuracy_r", "sentence accuracy r", "", false},      {"fluency_r", "sentence fluency r", ">= 0.80", false},
    {"prosodic_r", "sentence prosodic r", "", false},      {"total_r", "sentence total r", ">= 0.78", false},
    {"wrong_red", "wrong words (<= 5) shown red", ">= 60 %", true}, {"perfect_red", "perfect words (10) shown red", "<= 4 %", true},
    {"rtf", "real-time factor", "<= 0.25", false},
};

std::map<std::string, double> figuresOf(const Gathered& g)
{
    auto share = [](size_t part, size_t whole) { return whole ? 100.0 * double(part) / double(whole) : std::nan(""); };
    return {{"phone_r", pearson(g.phone[0], g.phone[1])},
            {"word_r", pearson(g.word[0], g.word[1])},
            {"accuracy_r", pearson(g.accuracy[0], g.accuracy[1])},
            {"fluency_r", pearson(g.fluency[0], g.fluency[1])},
            {"prosodic_r", pearson(g.prosodic[0], g.prosodic[1])},
            {"total_r", pearson(g.total[0], g.total[1])},
            {"wrong_red", share(g.wrongRed, g.wrongWords)},
            {"perfect_red", share(g.perfectRed, g.perfectWords)},
            {"rtf", g.audio > 0 ? g.seconds / g.audio : std::nan("")}};
}

// Area under the ROC curve: the chance that a matched score beats a mismatched one (ties count half).
double areaUnderCurve(const std::vector<double>& positives, const std::vector<double>& negatives)
{
    double wins = 0;
    for (double p : positives)
        for (double n : negatives)
            wins += p > n ? 1.0 : p == n ? 0.5 : 0.0;
    return positives.empty() || negatives.empty() ? std::nan("") : wins / double(positives.size() * negatives.size());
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

// The words of the corpus's own sentences with four letters or more that the lexicon can say,
// each once, in the order first met.
std::vector<std::string> corpusWords(const Corpus& corpus, const PronunciationLexicon& lexicon)
{
    std::vector<std::string> words;
    std::set<std::string> seen;
    for (const Utterance& u : corpus.utterances)
        for (const std::string& w : u.words) {
            const std::string form = PronunciationLexicon::lookupForm(w);
            const auto letters = std::count_if(form.begin(), form.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
            if (letters >= 4 && lexicon.contains(form) && seen.insert(form).second)
                words.push_back(form);
        }
    return words;
}

// The older figures of one fold: a recording against another sentence, and one word replaced by
// a dictionary word or by a corpus word.
struct OldFigures {
    size_t cases[2] = {0, 0}, lowest[2] = {0, 0}, red[2] = {0, 0};
    size_t ownWords = 0, ownRed = 0;
    std::vector<double> matched, mismatched;
    bool same = true;
};

void oldFigures(OldFigures& f, LocalScorer& scorer, const ScoringModel* model, const Corpus& corpus, const Utterance& u,
                const Recording& recording, size_t index, const std::vector<std::string>& dictionary,
                const std::vector<std::string>& common, std::mt19937& random, bool verbose)
{
    auto assess = [&](const std::vector<std::string>& words) {
        const ScoredTake take = scorer.measure(recording, joined(words));
        return model ? model->apply(take) : take.assessment;
    };
    const Assessment own = assess(u.words);
    for (const WordScore& w : own.words) {
        ++f.ownWords;
        f.ownRed += w.accuracy < redBelow ? 1 : 0;
    }
    size_t other = (index * 7 + 13) % corpus.utterances.size();
    while (joined(corpus.utterances[other].words) == joined(u.words))
        other = (other + 1) % corpus.utterances.size();
    const Assessment wrong = assess(corpus.utterances[other].words);
    f.matched.push_back(own.accuracy);
    f.mismatched.push_back(wrong.accuracy);
    if (f.matched.size() <= 2)
        f.same = f.same && assessmentJson(own).dump() == assessmentJson(assess(u.words)).dump();
    if (u.words.size() < 2)
        return;
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<std::string> words = u.words;
        const size_t at = std::uniform_int_distribution<size_t>(0, words.size() - 1)(random);
        words[at] = otherWord(kind == 0 ? dictionary : common, words[at], random);
        const Assessment a = assess(words);
        if (a.words.size() != words.size())
            throw std::runtime_error("the scorer dropped a word of " + joined(words));
        ++f.cases[kind];
        bool isLowest = true;
        for (size_t k = 0; k < a.words.size(); ++k)
            if (k != at && a.words[k].accuracy <= a.words[at].accuracy)
                isLowest = false;
        f.lowest[kind] += isLowest ? 1 : 0;
        f.red[kind] += a.words[at].accuracy < redBelow ? 1 : 0;
        if (verbose && !isLowest)
            std::printf("  missed: %s \"%s\" -> \"%s\" (%.1f)\n", u.id.c_str(), u.words[at].c_str(), words[at].c_str(), a.words[at].accuracy);
    }
}

std::string cell(double v, bool percent)
{
    char text[32];
    if (std::isnan(v))
        return "-";
    std::snprintf(text, sizeof text, percent ? "%.1f %%" : "%.3f", v);
    return text;
}

double meanOf(const std::vector<double>& v)
{
    double sum = 0;
    size_t n = 0;
    for (double x : v)
        if (!std::isnan(x)) {
            sum += x;
            ++n;
        }
    return n ? sum / double(n) : std::nan("");
}

Json number(double v)
{
    return std::isnan(v) ? Json(nullptr) : Json(v);
}

} // namespace

int main(int argc, char** argv)
{
    std::string data = "../shared/data/speechocean762-train";
    std::string model = LocalScorer::defaultModelDir;
    std::string scoringModel = "built-in";
    std::string takesFile, dumpFile, featuresFile, jsonFile;
    size_t limit = 0, oldLimit = 20;
    bool verbose = false;
    const char* usage = "usage: %s [--data DIR] [--model DIR] [--scoring-model built-in|hand|FILE] [--limit N] [--old-limit N] "
                        "[--takes FILE] [--dump FILE] [--features FILE] [--json FILE] [--verbose]\n";
    try {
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
            else if (arg == "--scoring-model")
                scoringModel = value();
            else if (arg == "--limit")
                limit = std::stoul(value());
            else if (arg == "--old-limit")
                oldLimit = std::stoul(value());
            else if (arg == "--takes")
                takesFile = value();
            else if (arg == "--dump")
                dumpFile = value();
            else if (arg == "--features")
                featuresFile = value();
            else if (arg == "--json")
                jsonFile = value();
            else if (arg == "--verbose")
                verbose = true;
            else {
                std::fprintf(stderr, usage, argv[0]);
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-scorer-eval: %s\n", e.what());
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }

    try {
        const Corpus corpus = loadCorpus(data);
        std::optional<ScoringModel> loaded;
        const ScoringModel* fitted = nullptr;
        if (scoringModel == "built-in")
            fitted = &ScoringModel::builtIn();
        else if (scoringModel != "hand")
            fitted = &loaded.emplace(ScoringModel::fromJson(readFile(scoringModel)));
        if (fitted && fitted->folds() != foldCount)
            throw std::runtime_error("the scoring model has no held-out model for each of the " + std::to_string(foldCount) + " folds");

        // Measured takes from an earlier run, by utterance.
        std::map<std::string, std::pair<ScoredTake, double>> earlier;
        if (!takesFile.empty()) {
            std::istringstream lines(readFile(takesFile));
            for (std::string line; std::getline(lines, line);) {
                const Json j = Json::parse(line);
                earlier[j.at("id").get<std::string>()] = {takeFromJson(j.at("take")), j.at("scoring_seconds").get<double>()};
            }
        }
        std::unique_ptr<LocalScorer> scorer;
        auto liveScorer = [&]() -> LocalScorer& {
            if (!scorer)
                scorer = std::make_unique<LocalScorer>(model, 0, nullptr);
            return *scorer;
        };

        if (!featuresFile.empty()) {
            if (earlier.empty())
                throw std::runtime_error("--features needs --takes");
            std::ofstream out(featuresFile);
            const size_t wordExtra = 2, sentenceExtra = 4; // the model's own predictions, added when fitting
            out << Json{{"phone", ScoringModel::phoneFeatureNames()},
                        {"word", std::vector<std::string>(ScoringModel::wordFeatureNames().begin(), ScoringModel::wordFeatureNames().end() - wordExtra)},
                        {"sentence", std::vector<std::string>(ScoringModel::sentenceFeatureNames().begin(),
                                                              ScoringModel::sentenceFeatureNames().end() - sentenceExtra)}}
                       .dump()
                << "\n";
            for (const auto& [id, measured] : earlier) {
                const ScoredTake& take = measured.first;
                Json phones = Json::array(), words = Json::array(), counts = Json::array();
                for (size_t i = 0; i < take.phones.size(); ++i) {
                    Json p = Json::array();
                    for (size_t k = 0; k < take.phones[i].size(); ++k)
                        p.push_back(ScoringModel::phoneFeatures(take, i, k));
                    phones.push_back(std::move(p));
                    std::vector<double> w = ScoringModel::wordFeatures(take, i, {});
                    w.resize(w.size() - wordExtra);
                    words.push_back(w);
                    counts.push_back(take.assessment.words[i].phonemes.size());
                }
                std::vector<double> s = ScoringModel::sentenceFeatures(take, {}, {});
                s.resize(s.size() - sentenceExtra);
                out << Json{{"id", id}, {"phones", take.phones}, {"phone", phones}, {"word", words}, {"sentence", s}, {"phonemes", counts}}.dump()
                    << "\n";
            }
            return 0;
        }

        std::ofstream dump;
        if (!dumpFile.empty()) {
            dump.open(dumpFile);
            if (!dump)
                throw std::runtime_error("cannot write " + dumpFile);
        }

        std::vector<std::vector<const Utterance*>> folds(foldCount);
        for (const Utterance& u : corpus.utterances)
            if (!limit || folds[u.fold].size() < limit)
                folds[u.fold].push_back(&u);
        std::printf("corpus: %zu utterances from %s; speakers sorted and dealt into %zu folds (speaker k into fold k mod %zu + 1):",
                    corpus.utterances.size(), data.c_str(), foldCount, foldCount);
        for (size_t f = 0; f < foldCount; ++f)
            std::printf(" %zu", folds[f].size());
        std::printf(" utterances\nscores: %s\n", fitted ? (scoringModel + " scoring model, each fold scored by the model fitted without its speakers").c_str()
                                                      : "hand-set (no fitted model)");
        std::fflush(stdout);

        std::vector<Gathered> gathered(foldCount);
        std::vector<OldFigures> old(foldCount);
        const std::vector<std::string>* dictionary = nullptr;
        std::vector<std::string> common;
        std::mt19937 random(762);
        size_t done = 0, total = 0;
        for (const auto& f : folds)
            total += f.size();
        for (size_t f = 0; f < foldCount; ++f) {
            const ScoringModel* foldModel = fitted ? &fitted->heldOut(f) : nullptr;
            for (size_t n = 0; n < folds[f].size(); ++n) {
                const Utterance& u = *folds[f][n];
                ScoredTake take;
                double seconds = 0;
                std::optional<Recording> recording;
                const auto found = earlier.find(u.id);
                if (found != earlier.end()) {
                    take = found->second.first;
                    seconds = found->second.second;
                } else {
                    recording = loadRecording(corpus, u);
                    const auto start = std::chrono::steady_clock::now();
                    take = liveScorer().measure(*recording, u.text);
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                }
                if (dump)
                    dump << Json{{"id", u.id}, {"scoring_seconds", seconds}, {"take", takeJson(take)}}.dump() << "\n" << std::flush;
                const Assessment a = foldModel ? foldModel->apply(take) : take.assessment;
                gathered[f].seconds += seconds;
                gathered[f].audio += take.seconds;
                if (u.experts)
                    gather(gathered[f], u, a, take);
                if (n < oldLimit) {
                    if (!recording)
                        recording = loadRecording(corpus, u);
                    if (!dictionary) {
                        dictionary = &liveScorer().lexicon().words();
                        common = corpusWords(corpus, liveScorer().lexicon());
                    }
                    oldFigures(old[f], liveScorer(), foldModel, corpus, u, *recording, size_t(&u - corpus.utterances.data()), *dictionary,
                               common, random, verbose);
                }
                if (verbose)
                    std::printf("  %s fold %zu: accuracy %.1f fluency %.1f total %.1f \"%s\"\n", u.id.c_str(), f + 1, a.accuracy, a.fluency,
                                a.pronunciation, u.text.c_str());
                if (++done % 100 == 0) {
                    std::fprintf(stderr, "  %zu of %zu\n", done, total);
                    std::fflush(stderr);
                }
            }
        }

        // The field's figures: each fold, and the mean over folds.
        std::vector<std::map<std::string, double>> perFold;
        for (const Gathered& g : gathered)
            perFold.push_back(figuresOf(g));
        std::map<std::string, double> means;
        for (const Figure& fig : figures) {
            std::vector<double> v;
            for (const auto& p : perFold)
                v.push_back(p.at(fig.key));
            means[fig.key] = meanOf(v);
        }
        std::printf("\n| figure (held-out speakers) |");
        for (size_t f = 0; f < foldCount; ++f)
            std::printf(" fold %zu |", f + 1);
        std::printf(" mean | goal |\n|---|");
        for (size_t f = 0; f <= foldCount + 1; ++f)
            std::printf("---|");
        std::printf("\n");
        for (const Figure& fig : figures) {
            std::printf("| %s |", fig.name);
            for (const auto& p : perFold)
                std::printf(" %s |", cell(p.at(fig.key), fig.percent).c_str());
            std::printf(" %s | %s |\n", cell(means.at(fig.key), fig.percent).c_str(), fig.goal);
        }
        size_t utterances = 0, phones = 0, words = 0, wordsUnmatched = 0, phonesUnmatched = 0;
        for (const Gathered& g : gathered) {
            utterances += g.utterances;
            phones += g.phone[0].size();
            words += g.word[0].size();
            wordsUnmatched += g.wordsUnmatched;
            phonesUnmatched += g.phonesUnmatched;
        }
        std::printf("(%zu utterances with expert scores, %zu words, %zu phones; left out: %zu words whose sentence split otherwise, "
                    "%zu phones where the corpus's pronunciation and the scorer's dictionary differ)\n",
                    utterances, words, phones, wordsUnmatched, phonesUnmatched);

        // The older figures.
        auto percent = [](size_t part, size_t whole) { return whole ? 100.0 * double(part) / double(whole) : std::nan(""); };
        struct OldRow {
            const char* name;
            const char* goal;
            bool percent;
            std::function<double(const OldFigures&)> value;
        };
        const std::vector<OldRow> oldRows = {
            {"replaced by a dictionary word: lowest of its sentence", ">= 90 %", true, [&](const OldFigures& o) { return percent(o.lowest[0], o.cases[0]); }},
            {"replaced by a dictionary word: shown red", ">= 85 %", true, [&](const OldFigures& o) { return percent(o.red[0], o.cases[0]); }},
            {"replaced by a corpus word (4+ letters): lowest", ">= 90 %", true, [&](const OldFigures& o) { return percent(o.lowest[1], o.cases[1]); }},
            {"replaced by a corpus word (4+ letters): shown red", ">= 85 %", true, [&](const OldFigures& o) { return percent(o.red[1], o.cases[1]); }},
            {"words against their own text shown red", "<= 15 %", true, [&](const OldFigures& o) { return percent(o.ownRed, o.ownWords); }},
            {"own vs other sentence: AUC of sentence accuracy", ">= 0.97", false,
             [](const OldFigures& o) { return areaUnderCurve(o.matched, o.mismatched); }},
        };
        std::printf("\nolder figures, on the first %zu utterances of each fold:\n| figure |", oldLimit);
        for (size_t f = 0; f < foldCount; ++f)
            std::printf(" fold %zu |", f + 1);
        std::printf(" mean | goal |\n|---|");
        for (size_t f = 0; f <= foldCount + 1; ++f)
            std::printf("---|");
        std::printf("\n");
        Json oldJson = Json::object();
        for (const OldRow& row : oldRows) {
            std::vector<double> v;
            std::printf("| %s |", row.name);
            for (const OldFigures& o : old) {
                v.push_back(row.value(o));
                std::printf(" %s |", cell(v.back(), row.percent).c_str());
            }
            std::printf(" %s | %s |\n", cell(meanOf(v), row.percent).c_str(), row.goal);
            oldJson[row.name] = number(meanOf(v));
        }
        bool same = true;
        for (const OldFigures& o : old)
            same = same && o.same;
        std::printf("same recording, same answer: %s\n", same ? "yes" : "NO");

        std::printf("\nsummary: phone r %s, word r %s, sentence total r %s, fluency r %s, wrong words red %s, perfect words red %s, "
                    "real-time factor %s (mean of %zu folds by speaker)\n",
                    cell(means["phone_r"], false).c_str(), cell(means["word_r"], false).c_str(), cell(means["total_r"], false).c_str(),
                    cell(means["fluency_r"], false).c_str(), cell(means["wrong_red"], true).c_str(), cell(means["perfect_red"], true).c_str(),
                    cell(means["rtf"], false).c_str(), foldCount);

        if (!jsonFile.empty()) {
            Json j = Json::object();
            j["scoring_model"] = scoringModel;
            j["folds"] = Json::array();
            for (size_t f = 0; f < foldCount; ++f) {
                Json fold = Json::object();
                fold["utterances"] = folds[f].size();
                for (const Figure& fig : figures)
                    fold[fig.key] = number(perFold[f].at(fig.key));
                j["folds"].push_back(fold);
            }
            for (const Figure& fig : figures)
                j["mean"][fig.key] = number(means.at(fig.key));
            j["older"] = oldJson;
            j["same_answer"] = same;
            std::ofstream(jsonFile) << j.dump(2) << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-scorer-eval: %s\n", e.what());
        return 1;
    }
}
