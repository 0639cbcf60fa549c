#include "http/comparison_json.h"

#include <cmath>

namespace kestrune::server {

using Json = nlohmann::ordered_json;

namespace {

// Reals with a fixed number of decimals, so that noise in the last digits does not show.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

Json optionalReal(const std::optional<double>& value, int decimals)
{
    return value ? Json(rounded(*value, decimals)) : Json(nullptr);
}

Json timingOf(const AlignedWord& word)
{
    if (!word.startMs || !word.endMs)
        return nullptr;
    return Json{{"offset_ms", *word.startMs}, {"duration_ms", *word.endMs - *word.startMs}};
}

Json voiceOf(const VoiceTrack& voice)
{
    Json contour = Json::array();
    for (size_t i = 0; i < voice.semitones.size(); ++i)
        if (voice.semitones[i])
            contour.push_back(Json::array({std::int64_t(i) * 10, rounded(*voice.semitones[i], 2)}));
    return Json{{"duration_ms", voice.durationMs}, {"frame_ms", 10}, {"contour", std::move(contour)}};
}

} // namespace

Json comparisonJson(const TakeComparison& c)
{
    Json words = Json::array();
    for (size_t i = 0; i < c.comparison.words.size(); ++i) {
        const WordTiming& w = c.comparison.words[i];
        Json word = Json::object();
        word["word"] = w.word;
        word["speaker"] = i < c.speaker.words.size() ? timingOf(c.speaker.words[i]) : Json(nullptr);
        word["learner"] = i < c.learner.words.size() ? timingOf(c.learner.words[i]) : Json(nullptr);
        word["speaker_share"] = optionalReal(w.speakerShare, 3);
        word["learner_share"] = optionalReal(w.learnerShare, 3);
        word["speaker_pause_after_ms"] = w.speakerPauseAfterMs;
        word["learner_pause_after_ms"] = w.learnerPauseAfterMs;
        word["speaker_pitch_move"] = optionalReal(w.speakerMove, 1);
        word["learner_pitch_move"] = optionalReal(w.learnerMove, 1);
        words.push_back(std::move(word));
    }
    Json body = Json::object();
    body["words"] = std::move(words);
    body["speaker"] = voiceOf(c.speaker);
    body["learner"] = voiceOf(c.learner);
    const auto& similarity = c.comparison.intonationSimilarity;
    body["intonation"] = Json{{"similarity", optionalReal(similarity, 3)},
                              {"score", similarity ? Json(rounded(std::max(0.0, *similarity) * 100.0, 1)) : Json(nullptr)}};
    body["timing"] = Json{{"score", optionalReal(c.comparison.timingScore, 1)}};
    body["hints"] = c.comparison.hints;
    return body;
}

} // namespace kestrune::server
