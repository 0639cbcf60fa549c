#include "scoring/scoring_model.h"

#include "scoring/sphinx_decoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace kestrune::server {

// scoring-model.json, compiled in (scoring_model_text.cpp is generated from it).
extern const char* const builtInScoringModel;

namespace {

using Json = nlohmann::json;

// How far above its words' phone-weighted mean a sentence's accuracy and total may be shown.
constexpr double sentenceAboveWords = 10;

const std::vector<std::string> wordEvidenceNames = {"goodness", "looped", "heard", "freed", "voiced", "overrun",
                                                    "ratio",    "rival",  "displaced", "pace", "inverse_phones", "unaligned"};

// Goodness of pronunciation runs from about -20 (nothing like the phone) to a little above 0.
double clampGop(double gop)
{
    return std::clamp(gop, -20.0, 5.0);
}

double logistic(double gop)
{
    return 1.0 / (1.0 + std::exp(-0.8 * (clampGop(gop) + 4.0)));
}

double bestGop(const WordEvidence& e, size_t k)
{
    const double freed = e.freedGops.size() > k ? e.freedGops[k] : e.gops[k];
    return std::max(e.gops[k], freed);
}

// The whole take's level, which puts a phone or word among the speaker's others: the mean best
// goodness of its phones, its words' mean goodness and the share of its words displaced.
void addTakeLevel(std::vector<double>& x, const ScoredTake& take)
{
    double gops = 0, phones = 0, goodness = 0, displaced = 0;
    for (const WordEvidence& e : take.evidence) {
        for (size_t k = 0; k < e.gops.size(); ++k) {
            gops += clampGop(bestGop(e, k));
            ++phones;
        }
        goodness += e.goodness / 100;
        displaced += e.displaced ? 1 : 0;
    }
    const double words = double(std::max<size_t>(take.evidence.size(), 1));
    x.insert(x.end(), {phones > 0 ? gops / phones : -20.0, goodness / words, displaced / words});
}

void addWordEvidence(std::vector<double>& x, const WordEvidence& e)
{
    if (!e.aligned) {
        x.insert(x.end(), wordEvidenceNames.size() - 1, 0.0);
        x.push_back(1.0);
        return;
    }
    x.insert(x.end(), {e.goodness / 100, e.looped, e.heard, e.freed / 100, e.voiced, e.overrun, clampGop(e.ratio), clampGop(e.rival),
                       e.displaced ? 1.0 : 0.0, std::clamp(e.pace, 0.0, 30.0) / 10, 1.0 / double(std::max<size_t>(e.phones, 1)), 0.0});
}

std::vector<double> numbers(const Json& json, const char* what)
{
    if (!json.is_array())
        throw std::runtime_error(std::string("the scoring model's ") + what + " is no list of numbers");
    std::vector<double> v;
    for (const Json& n : json) {
        if (!n.is_number())
            throw std::runtime_error(std::string("the scoring model's ") + what + " is no list of numbers");
        v.push_back(n.get<double>());
    }
    return v;
}

std::vector<int> indices(const Json& json, const char* what)
{
    std::vector<int> v;
    for (double n : numbers(json, what))
        v.push_back(int(n));
    return v;
}

} // namespace

Json takeJson(const ScoredTake& take)
{
    Json words = Json::array();
    for (size_t i = 0; i < take.evidence.size(); ++i) {
        const WordEvidence& e = take.evidence[i];
        const WordScore& w = take.assessment.words.at(i);
        Json phones = Json::array();
        for (size_t k = 0; k < e.gops.size(); ++k)
            phones.push_back(Json{{"gop", e.gops[k]},
                                  {"freed_gop", e.freedGops.size() > k ? Json(e.freedGops[k]) : Json(nullptr)},
                                  {"frames", e.phoneFrames.at(k)},
                                  {"loop", e.loopPhones.at(k)},
                                  {"loop_share", e.loopShares.at(k)},
                                  {"hand", w.phonemes.at(k).accuracy}});
        words.push_back(Json{{"word", w.word},
                             {"phones", take.phones.at(i)},
                             {"hand", w.accuracy},
                             {"offset_ms", w.offsetMs ? Json(*w.offsetMs) : Json(nullptr)},
                             {"duration_ms", w.durationMs ? Json(*w.durationMs) : Json(nullptr)},
                             {"heard_in_place", take.heardInPlace.at(i)},
                             {"aligned", e.aligned},
                             {"goodness", e.goodness},
                             {"looped", e.looped},
                             {"heard", e.heard},
                             {"pace", e.pace},
                             {"displaced", e.displaced},
                             {"freed", e.freed},
                             {"voiced", e.voiced},
                             {"overrun", e.overrun},
                             {"ratio", e.ratio},
                             {"rival", e.rival},
                             {"scored_phones", phones}});
    }
    return Json{{"seconds", take.seconds},
                {"hand", Json{{"accuracy", take.assessment.accuracy},
                              {"fluency", take.assessment.fluency},
                              {"pronunciation", take.assessment.pronunciation},
                              {"recognized_text", take.assessment.recognizedText ? Json(*take.assessment.recognizedText) : Json(nullptr)}}},
                {"words", words}};
}

ScoredTake takeFromJson(const Json& json)
{
    try {
        ScoredTake take;
        take.seconds = json.at("seconds").get<double>();
        const Json& hand = json.at("hand");
        take.assessment.accuracy = hand.at("accuracy").get<double>();
        take.assessment.fluency = hand.at("fluency").get<double>();
        take.assessment.pronunciation = hand.at("pronunciation").get<double>();
        if (!hand.at("recognized_text").is_null())
            take.assessment.recognizedText = hand.at("recognized_text").get<std::string>();
        for (const Json& w : json.at("words")) {
            WordScore word;
            word.word = w.at("word").get<std::string>();
            word.accuracy = w.at("hand").get<double>();
            if (!w.at("offset_ms").is_null())
                word.offsetMs = w.at("offset_ms").get<std::int64_t>();
            if (!w.at("duration_ms").is_null())
                word.durationMs = w.at("duration_ms").get<std::int64_t>();
            take.phones.push_back(w.at("phones").get<std::vector<std::string>>());
            for (const std::string& p : take.phones.back())
                word.phonemes.push_back(PhonemeScore{sphinx::ipaOf(p), 0});
            take.heardInPlace.push_back(w.at("heard_in_place").get<std::string>());
            WordEvidence e;
            e.aligned = w.at("aligned").get<bool>();
            e.goodness = w.at("goodness").get<double>();
            e.looped = w.at("looped").get<double>();
            e.heard = w.at("heard").get<double>();
            e.pace = w.at("pace").get<double>();
            e.displaced = w.at("displaced").get<bool>();
            e.freed = w.at("freed").get<double>();
            e.voiced = w.at("voiced").get<double>();
            e.overrun = w.at("overrun").get<double>();
            e.ratio = w.at("ratio").get<double>();
            e.rival = w.at("rival").get<double>();
            const Json& phones = w.at("scored_phones");
            if (e.aligned)
                e.phones = take.phones.back().size();
            bool freed = !phones.empty();
            for (const Json& p : phones)
                freed = freed && !p.at("freed_gop").is_null();
            for (size_t k = 0; k < phones.size(); ++k) {
                const Json& p = phones[k];
                e.gops.push_back(p.at("gop").get<double>());
                if (freed)
                    e.freedGops.push_back(p.at("freed_gop").get<double>());
                e.phoneFrames.push_back(p.at("frames").get<int>());
                e.loopPhones.push_back(p.at("loop").get<std::string>());
                e.loopShares.push_back(p.at("loop_share").get<double>());
                if (k < word.phonemes.size())
                    word.phonemes[k].accuracy = p.at("hand").get<double>();
            }
            if (e.aligned && e.gops.size() != take.phones.back().size())
                throw std::runtime_error("a word's scored phones do not match its phones");
            take.assessment.words.push_back(std::move(word));
            take.evidence.push_back(std::move(e));
        }
        return take;
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("malformed take: ") + e.what());
    }
}

Regressor Regressor::fromJson(const Json& json)
{
    Regressor r;
    if (!json.is_object() || !json.contains("bias") || !json.at("bias").is_number())
        throw std::runtime_error("the scoring model has a regression without a bias");
    r._bias = json.at("bias").get<double>();
    if (json.contains("weights"))
        r._weights = numbers(json.at("weights"), "weights");
    if (json.contains("trees"))
        for (const Json& t : json.at("trees")) {
            Tree tree;
            tree.feature = indices(t.at("feature"), "tree features");
            tree.threshold = numbers(t.at("threshold"), "tree thresholds");
            tree.value = numbers(t.at("value"), "tree values");
            tree.left = indices(t.at("left"), "tree branches");
            tree.right = indices(t.at("right"), "tree branches");
            const size_t n = tree.feature.size();
            if (n == 0 || tree.threshold.size() != n || tree.value.size() != n || tree.left.size() != n || tree.right.size() != n)
                throw std::runtime_error("the scoring model has a malformed tree");
            for (size_t k = 0; k < n; ++k)
                if (tree.feature[k] >= 0 && (tree.left[k] <= int(k) || tree.right[k] <= int(k) || size_t(tree.left[k]) >= n ||
                                             size_t(tree.right[k]) >= n))
                    throw std::runtime_error("the scoring model has a malformed tree");
            r._trees.push_back(std::move(tree));
        }
    return r;
}

double Regressor::operator()(const std::vector<double>& x) const
{
    double y = _bias;
    if (!_weights.empty()) {
        if (_weights.size() != x.size())
            throw std::runtime_error("the scoring model was fitted on other features than the scorer has");
        y += std::inner_product(_weights.begin(), _weights.end(), x.begin(), 0.0);
    }
    for (const Tree& t : _trees) {
        size_t node = 0;
        while (t.feature[node] >= 0) {
            if (size_t(t.feature[node]) >= x.size())
                throw std::runtime_error("the scoring model was fitted on other features than the scorer has");
            // The trees were grown on single-precision features.
            const double v = double(float(x[size_t(t.feature[node])]));
            node = size_t(v <= t.threshold[node] ? t.left[node] : t.right[node]);
        }
        y += t.value[node];
    }
    return y;
}

double Bands::operator()(double prediction) const
{
    static constexpr std::array<double, 4> shown = {0, 55, 85, 100};
    if (!(prediction > at[0]))
        return 0;
    for (size_t k = 1; k < at.size(); ++k)
        if (prediction <= at[k])
            return shown[k - 1] + (shown[k] - shown[k - 1]) * (prediction - at[k - 1]) / (at[k] - at[k - 1]);
    return 100;
}

const std::vector<std::string>& ScoringModel::phoneFeatureNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"gop",        "freed_gop",    "best_gop",  "gop_logistic", "best_gop_logistic", "log_frames",
                                      "shortest",   "loop_same",    "loop_silence", "previous_gop", "next_gop",        "word_mean_gop",
                                      "word_lowest_gop"};
        n.insert(n.end(), wordEvidenceNames.begin(), wordEvidenceNames.end());
        n.insert(n.end(), {"take_gop", "take_goodness", "take_displaced", "begins", "inside", "ends", "alone"});
        for (const std::string& p : sphinx::modelPhones)
            n.push_back("phone_" + p);
        for (const std::string& p : sphinx::modelPhones)
            n.push_back("best_gop_logistic_" + p);
        return n;
    }();
    return names;
}

const std::vector<std::string>& ScoringModel::wordFeatureNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = wordEvidenceNames;
        n.insert(n.end(), {"mean_gop", "lowest_gop", "log_frames", "loop_same", "take_gop", "take_goodness", "take_displaced",
                           "phone_mean", "phone_lowest"});
        return n;
    }();
    return names;
}

const std::vector<std::string>& ScoringModel::sentenceFeatureNames()
{
    static const std::vector<std::string> names = {
        "rate",  "pauses",    "said",       "log_words", "log_seconds", "lead",        "tail",        "heard",      "looped",
        "goodness", "displaced", "hand_fluency", "hand_accuracy", "overall_rate", "long_pauses", "rival", "overrun",
        "word_mean", "word_lowest", "word_low_share", "phone_mean"};
    return names;
}

std::vector<double> ScoringModel::phoneFeatures(const ScoredTake& take, size_t word, size_t phone)
{
    const WordEvidence& e = take.evidence.at(word);
    const std::vector<std::string>& phones = take.phones.at(word);
    std::vector<double> x;
    x.reserve(phoneFeatureNames().size());
    if (e.aligned) {
        const double g = e.gops.at(phone), best = bestGop(e, phone);
        const double freed = e.freedGops.size() > phone ? e.freedGops[phone] : g;
        double sum = 0, lowest = 5;
        for (size_t k = 0; k < e.gops.size(); ++k) {
            sum += clampGop(bestGop(e, k));
            lowest = std::min(lowest, clampGop(bestGop(e, k)));
        }
        const std::string& heard = e.loopPhones.at(phone);
        x.insert(x.end(), {clampGop(g), clampGop(freed), clampGop(best), logistic(g), logistic(best),
                           std::log(double(std::max(e.phoneFrames.at(phone), 1))), e.phoneFrames.at(phone) <= 3 ? 1.0 : 0.0,
                           heard == phones.at(phone) ? e.loopShares.at(phone) : 0.0, heard.empty() ? e.loopShares.at(phone) : 0.0,
                           clampGop(phone > 0 ? bestGop(e, phone - 1) : best), clampGop(phone + 1 < e.gops.size() ? bestGop(e, phone + 1) : best),
                           sum / double(e.gops.size()), lowest});
    } else {
        x.insert(x.end(), 13, 0.0);
    }
    addWordEvidence(x, e);
    addTakeLevel(x, take);
    const size_t n = phones.size();
    x.insert(x.end(), {n > 1 && phone == 0 ? 1.0 : 0.0, n > 1 && phone > 0 && phone + 1 < n ? 1.0 : 0.0,
                       n > 1 && phone + 1 == n ? 1.0 : 0.0, n == 1 ? 1.0 : 0.0});
    for (const std::string& p : sphinx::modelPhones)
        x.push_back(phones.at(phone) == p ? 1.0 : 0.0);
    // Each phone's own slope: goodness means more for some phones than for others.
    const double best = e.aligned ? logistic(bestGop(e, phone)) : 0.0;
    for (const std::string& p : sphinx::modelPhones)
        x.push_back(phones.at(phone) == p ? best : 0.0);
    return x;
}

std::vector<double> ScoringModel::wordFeatures(const ScoredTake& take, size_t word, const std::vector<double>& phoneScores)
{
    const WordEvidence& e = take.evidence.at(word);
    std::vector<double> x;
    x.reserve(wordFeatureNames().size());
    addWordEvidence(x, e);
    if (e.aligned) {
        double sum = 0, lowest = 5, frames = 0, same = 0;
        for (size_t k = 0; k < e.gops.size(); ++k) {
            sum += clampGop(bestGop(e, k));
            lowest = std::min(lowest, clampGop(bestGop(e, k)));
            frames += e.phoneFrames.at(k);
            same += e.loopPhones.at(k) == take.phones.at(word).at(k) ? e.loopShares.at(k) : 0.0;
        }
        const double n = double(std::max<size_t>(e.gops.size(), 1));
        x.insert(x.end(), {sum / n, lowest, std::log(std::max(frames, 1.0)), same / n});
    } else {
        x.insert(x.end(), 4, 0.0);
    }
    addTakeLevel(x, take);
    const double n = double(std::max<size_t>(phoneScores.size(), 1));
    x.push_back(std::accumulate(phoneScores.begin(), phoneScores.end(), 0.0) / n);
    x.push_back(phoneScores.empty() ? 0.0 : *std::min_element(phoneScores.begin(), phoneScores.end()));
    return x;
}

std::vector<double> ScoringModel::sentenceFeatures(const ScoredTake& take, const std::vector<double>& wordScores,
                                                   const std::vector<std::vector<double>>& phoneScores)
{
    const auto& words = take.assessment.words;
    const auto& evidence = take.evidence;
    // Words taken as said: placed, voiced and not far from themselves by the hand-set scores.
    std::vector<size_t> said;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].offsetMs && evidence.at(i).voiced >= 0.5 && words[i].accuracy >= 40)
            said.push_back(i);
    double rate = 0, pauses = 0, lead = 1, tail = 1, longPauses = 0, allPhones = 0;
    const double seconds = std::max(take.seconds, 0.01);
    if (!said.empty()) {
        const double start = double(*words[said.front()].offsetMs);
        const double end = double(*words[said.back()].offsetMs + *words[said.back()].durationMs);
        double speaking = 0, phones = 0, gaps = 0;
        for (size_t k = 0; k < said.size(); ++k) {
            const WordScore& w = words[said[k]];
            speaking += double(*w.durationMs);
            phones += double(w.phonemes.size());
            if (k > 0) {
                const WordScore& before = words[said[k - 1]];
                const double gap = double(*w.offsetMs) - double(*before.offsetMs + *before.durationMs);
                gaps += std::max(0.0, gap - 150);
                longPauses += gap > 400 ? 1 : 0;
            }
        }
        rate = speaking > 0 ? std::min(phones / (speaking / 1000.0), 30.0) / 10 : 0;
        pauses = end > start ? gaps / (end - start) : 0;
        lead = std::clamp(start / 1000.0 / seconds, 0.0, 1.0);
        tail = std::clamp(1 - end / 1000.0 / seconds, 0.0, 1.0);
    }
    double heard = 0, looped = 0, goodness = 0, displaced = 0, rival = 0, overrun = 0;
    for (const WordScore& w : words)
        allPhones += double(w.phonemes.size());
    for (const WordEvidence& e : evidence) {
        rival += e.aligned ? clampGop(e.rival) : -20;
        overrun += e.overrun;
        heard += e.heard;
        looped += e.looped;
        goodness += e.goodness / 100;
        displaced += e.displaced ? 1 : 0;
    }
    const double n = double(std::max<size_t>(words.size(), 1));
    double weighted = 0, weight = 0, lowest = 10, low = 0, phoneSum = 0, phoneCount = 0;
    for (size_t i = 0; i < wordScores.size(); ++i) {
        const double w = double(std::max<size_t>(words[i].phonemes.size(), 1));
        weighted += wordScores[i] * w;
        weight += w;
        lowest = std::min(lowest, wordScores[i]);
        low += wordScores[i] < 5.5 ? 1 : 0;
        for (double p : phoneScores.at(i)) {
            phoneSum += p;
            ++phoneCount;
        }
    }
    return {rate,
            std::min(pauses, 1.0),
            double(said.size()) / n,
            std::log(n),
            std::log(seconds),
            lead,
            tail,
            heard / n,
            looped / n,
            goodness / n,
            displaced / n,
            take.assessment.fluency / 100,
            take.assessment.accuracy / 100,
            std::min(allPhones / seconds, 30.0) / 10,
            longPauses / n,
            rival / n,
            overrun / n,
            weight > 0 ? weighted / weight : 0,
            wordScores.empty() ? 0 : lowest,
            low / n,
            phoneCount > 0 ? phoneSum / phoneCount : 0};
}

Assessment ScoringModel::apply(const ScoredTake& take) const
{
    Assessment a = take.assessment;
    std::vector<std::vector<double>> phoneScores(a.words.size());
    std::vector<double> wordScores(a.words.size());
    for (size_t i = 0; i < a.words.size(); ++i) {
        // A word the alignment could not place was not heard: nothing of it scores.
        if (!take.evidence.at(i).aligned) {
            phoneScores[i].assign(take.phones.at(i).size(), 0.0);
            continue;
        }
        for (size_t k = 0; k < take.phones.at(i).size(); ++k)
            phoneScores[i].push_back(std::clamp(_phone(phoneFeatures(take, i, k)), 0.0, 2.0));
        wordScores[i] = std::clamp(_word(wordFeatures(take, i, phoneScores[i])), 0.0, 10.0);
    }
    if (a.words.empty()) {
        a.accuracy = a.fluency = a.pronunciation = 0;
        a.prosody = 0.0;
        return a;
    }
    const std::vector<double> x = sentenceFeatures(take, wordScores, phoneScores);
    a.accuracy = _sentenceBands(std::clamp(_accuracy(x), 0.0, 10.0));
    a.fluency = _sentenceBands(std::clamp(_fluency(x), 0.0, 10.0));
    a.prosody = _sentenceBands(std::clamp(_prosody(x), 0.0, 10.0));
    a.pronunciation = _sentenceBands(std::clamp(_total(x), 0.0, 10.0));

    std::string judged;
    double shownWords = 0, weight = 0;
    for (size_t i = 0; i < a.words.size(); ++i) {
        WordScore& w = a.words[i];
        const WordEvidence& e = take.evidence.at(i);
        w.accuracy = _wordBands(wordScores[i]);
        const double n = double(std::max<size_t>(w.phonemes.size(), 1));
        shownWords += w.accuracy * n;
        weight += n;
        for (size_t k = 0; k < w.phonemes.size(); ++k) {
            PhonemeScore& p = w.phonemes[k];
            p.accuracy = _phoneBands(phoneScores[i][k]);
            p.soundedLike.reset();
            p.missing = false;
            if (p.accuracy >= 55)
                continue;
            // No voice, or the free phones heard silence or the next phone over its few frames:
            // the phone was left out. A clear other phone over most of its frames is what was
            // said instead; anything less sure is left unnamed.
            if (!e.aligned || e.voiced < 0.5) {
                p.missing = true;
                continue;
            }
            const std::string& heard = e.loopPhones.at(k);
            const double share = e.loopShares.at(k);
            const auto& phones = take.phones.at(i);
            const bool neighbour = (k > 0 && heard == phones[k - 1]) || (k + 1 < phones.size() && heard == phones[k + 1]);
            if ((heard.empty() && share >= 0.5) || (e.phoneFrames.at(k) <= 3 && neighbour))
                p.missing = true;
            // One free phone spread over this phone and its neighbours is no clear candidate.
            const bool spread = (k > 0 && e.loopPhones.at(k - 1) == heard) || (k + 1 < phones.size() && e.loopPhones.at(k + 1) == heard);
            if (!heard.empty() && heard != phones[k] && !neighbour && !spread && share >= 0.6)
                p.soundedLike = sphinx::ipaOf(heard);
        }
        if (!e.aligned)
            continue;
        // The scorer's judgement of what was said agrees with the words' colours.
        const std::string shown = w.accuracy >= 55 ? w.word : take.heardInPlace.at(i).empty() ? "…" : "/" + take.heardInPlace[i] + "/";
        judged += (judged.empty() ? "" : " ") + shown;
    }
    if (!judged.empty())
        a.recognizedText = judged;
    // The experts never scored a recording of another sentence, which the sentence models would
    // place at the corpus's low end; a sentence is not shown much better than its words.
    if (weight > 0) {
        a.accuracy = std::min(a.accuracy, shownWords / weight + sentenceAboveWords);
        a.pronunciation = std::min(a.pronunciation, shownWords / weight + sentenceAboveWords);
    }
    return a;
}

const ScoringModel& ScoringModel::heldOut(size_t fold) const
{
    if (fold >= _folds.size())
        throw std::runtime_error("the scoring model has no fold " + std::to_string(fold + 1));
    return _folds[fold];
}

ScoringModel ScoringModel::fromSet(const Json& set)
{
    auto bands = [&](const char* name) {
        const std::vector<double> v = numbers(set.at(name), name);
        if (v.size() != 4 || !(v[0] < v[1] && v[1] < v[2] && v[2] < v[3]))
            throw std::runtime_error(std::string("the scoring model's ") + name + " are not four rising knots");
        return Bands{{v[0], v[1], v[2], v[3]}};
    };
    ScoringModel m;
    m._phone = Regressor::fromJson(set.at("phone"));
    m._word = Regressor::fromJson(set.at("word"));
    const Json& sentence = set.at("sentence");
    m._accuracy = Regressor::fromJson(sentence.at("accuracy"));
    m._fluency = Regressor::fromJson(sentence.at("fluency"));
    m._prosody = Regressor::fromJson(sentence.at("prosodic"));
    m._total = Regressor::fromJson(sentence.at("total"));
    m._phoneBands = bands("phone_bands");
    m._wordBands = bands("word_bands");
    m._sentenceBands = bands("sentence_bands");
    return m;
}

ScoringModel ScoringModel::fromJson(const std::string& text)
{
    try {
        const Json json = Json::parse(text);
        const auto names = [&](const char* level) { return json.at("features").at(level).get<std::vector<std::string>>(); };
        if (names("phone") != phoneFeatureNames() || names("word") != wordFeatureNames() || names("sentence") != sentenceFeatureNames())
            throw std::runtime_error("the scoring model was fitted on other features than the scorer has");
        ScoringModel model = fromSet(json.at("model"));
        for (const Json& fold : json.at("folds"))
            model._folds.push_back(fromSet(fold));
        model._description = json.value("description", Json::object());
        return model;
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("malformed scoring model: ") + e.what());
    }
}

const ScoringModel& ScoringModel::builtIn()
{
    static const ScoringModel model = fromJson(builtInScoringModel);
    return model;
}

} // namespace kestrune::server
