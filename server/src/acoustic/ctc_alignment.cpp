#include "acoustic/ctc_alignment.h"

#include "acoustic/acoustic_error.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace kestrune::server {

std::vector<std::vector<int>> referenceLetters(const AcousticModel& model, const std::string& text)
{
    std::vector<std::vector<int>> words(1);
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '|') {
            if (!words.back().empty())
                words.emplace_back();
            continue;
        }
        const int id = model.tokenId(std::string(1, char(std::toupper(static_cast<unsigned char>(c)))));
        if (id >= 0 && id != model.wordSeparator() && id != model.config().blank)
            words.back().push_back(id);
    }
    if (words.back().empty())
        words.pop_back();
    if (words.empty())
        throw AcousticModelError("the reference text has no letter the acoustic model knows");
    return words;
}

CtcAlignment alignLetters(const AcousticOutput& output, const std::vector<std::vector<int>>& words, int blank, int wordSeparator,
                          const std::vector<std::string>& tokens)
{
    // The labels, the separator between words; each label's word (-1: a separator).
    std::vector<int> labels, wordOf;
    for (size_t w = 0; w < words.size(); ++w) {
        if (w) {
            labels.push_back(wordSeparator);
            wordOf.push_back(-1);
        }
        for (int token : words[w]) {
            if (token < 0 || token >= output.classes || token == blank)
                throw AcousticModelError("the reference has a letter outside the acoustic model's vocabulary");
            labels.push_back(token);
            wordOf.push_back(int(w));
        }
    }
    if (labels.empty())
        throw AcousticModelError("the reference text has no letters to align");
    const int states = 2 * int(labels.size()) + 1, frames = output.frames;
    auto label = [&](int s) { return s % 2 ? labels[size_t(s / 2)] : blank; };
    // A repeated letter needs a blank between: those are frames the path cannot save.
    int needed = int(labels.size());
    for (size_t i = 1; i < labels.size(); ++i)
        needed += labels[i] == labels[i - 1];
    if (frames < needed)
        throw AcousticModelError("the recording is too short for its text: " + std::to_string(frames) + " frames for " +
                                 std::to_string(needed) + " letters");

    constexpr float never = -std::numeric_limits<float>::infinity();
    std::vector<float> score(size_t(states), never), next(static_cast<size_t>(states));
    std::vector<std::uint8_t> step(size_t(frames) * size_t(states), 0); // how far back each state came from
    score[0] = output.logPosterior(0)[blank];
    score[1] = output.logPosterior(0)[labels[0]];
    for (int t = 1; t < frames; ++t) {
        const float* row = output.logPosterior(t);
        std::uint8_t* back = step.data() + size_t(t) * size_t(states);
        for (int s = 0; s < states; ++s) {
            float best = score[size_t(s)];
            std::uint8_t from = 0;
            if (s >= 1 && score[size_t(s - 1)] > best) {
                best = score[size_t(s - 1)];
                from = 1;
            }
            if (s >= 2 && s % 2 && label(s) != label(s - 2) && score[size_t(s - 2)] > best) {
                best = score[size_t(s - 2)];
                from = 2;
            }
            next[size_t(s)] = best == never ? never : best + row[label(s)];
            back[s] = from;
        }
        score.swap(next);
    }
    int s = score[size_t(states - 1)] >= score[size_t(states - 2)] ? states - 1 : states - 2;
    CtcAlignment alignment;
    alignment.logLikelihood = score[size_t(s)];
    alignment.frameSeconds = output.frameSeconds;
    if (alignment.logLikelihood == never)
        throw AcousticModelError("no alignment of the text to the recording exists");

    std::vector<int> path(static_cast<size_t>(frames));
    for (int t = frames - 1; t >= 0; --t) {
        path[size_t(t)] = s;
        if (t)
            s -= step[size_t(t) * size_t(states) + size_t(s)];
    }

    alignment.words.resize(words.size());
    std::vector<AlignedLetter> letters(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        letters[i].token = labels[i];
        letters[i].firstFrame = frames;
        letters[i].endFrame = 0;
    }
    for (int t = 0; t < frames; ++t)
        if (path[size_t(t)] % 2) {
            auto& letter = letters[size_t(path[size_t(t)] / 2)];
            letter.firstFrame = std::min(letter.firstFrame, t);
            letter.endFrame = std::max(letter.endFrame, t + 1);
        }
    for (size_t i = 0; i < labels.size(); ++i) {
        auto& letter = letters[i];
        std::vector<double> sums(size_t(output.classes), 0.0);
        for (int t = letter.firstFrame; t < letter.endFrame; ++t)
            for (int c = 0; c < output.classes; ++c)
                sums[size_t(c)] += output.logPosterior(t)[c];
        const double count = letter.frames();
        letter.meanLogPosterior = float(sums[size_t(letter.token)] / count);
        double best = -std::numeric_limits<double>::infinity();
        for (int c = 0; c < output.classes; ++c) {
            const std::string& token = tokens[size_t(c)];
            if (c == letter.token || c == blank || c == wordSeparator || token.empty() || token[0] == '<')
                continue;
            if (sums[size_t(c)] > best) {
                best = sums[size_t(c)];
                letter.competitor = c;
            }
        }
        letter.competitorMeanLogPosterior = float(best / count);
        if (wordOf[i] >= 0)
            alignment.words[size_t(wordOf[i])].letters.push_back(letter);
    }
    for (auto& word : alignment.words) {
        word.firstFrame = word.letters.front().firstFrame;
        word.endFrame = word.letters.back().endFrame;
    }
    return alignment;
}

} // namespace kestrune::server
