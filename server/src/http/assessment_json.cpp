#include "http/assessment_json.h"

#include "domain/assessor.h"

namespace kestrune::server {

nlohmann::ordered_json assessmentJson(const Assessment& a)
{
    using Json = nlohmann::ordered_json;
    Json words = Json::array();
    for (const WordScore& w : a.words) {
        Json phonemes = Json::array();
        for (const PhonemeScore& p : w.phonemes) {
            Json phoneme{{"phoneme", p.phoneme}, {"accuracy", shownScore(p.accuracy)}};
            // Only where the scorer is sure; older clients read neither.
            if (p.missing)
                phoneme["missing"] = true;
            else if (p.soundedLike)
                phoneme["sounded_like"] = *p.soundedLike;
            phonemes.push_back(std::move(phoneme));
        }
        Json word = Json::object();
        word["word"] = w.word;
        word["accuracy"] = shownScore(w.accuracy);
        word["offset_ms"] = w.offsetMs ? Json(*w.offsetMs) : Json(nullptr);
        word["duration_ms"] = w.durationMs ? Json(*w.durationMs) : Json(nullptr);
        word["phonemes"] = std::move(phonemes);
        words.push_back(std::move(word));
    }
    Json body = Json::object();
    body["pronunciation_score"] = shownScore(a.pronunciation);
    body["fluency_score"] = shownScore(a.fluency);
    body["accuracy_score"] = shownScore(a.accuracy);
    body["words"] = std::move(words);
    body["recognized_text"] = a.recognizedText ? Json(*a.recognizedText) : Json(nullptr);
    // Which scorer answered ("local", "azure"); older clients do not read it.
    if (!a.scorer.empty())
        body["scorer"] = a.scorer;
    return body;
}

} // namespace kestrune::server
