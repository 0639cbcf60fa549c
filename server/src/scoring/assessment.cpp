#include "scoring/assessment.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace kestrune::server {

namespace {

// Reals with one decimal, so that 85 goes out as 85.0 and noise in the last digits does not.
double score(double value)
{
    if (!std::isfinite(value))
        return 0.0;
    return std::round(std::clamp(value, 0.0, 100.0) * 10.0) / 10.0;
}

} // namespace

std::vector<std::string> referenceWords(const std::string& referenceText)
{
    // Typographic quotes, dashes and ellipses (U+2010 to U+2026) are punctuation; a curly
    // apostrophe is an apostrophe.
    std::string text;
    for (size_t i = 0; i < referenceText.size(); ++i) {
        const unsigned char c = referenceText[i];
        if (c == 0xE2 && i + 2 < referenceText.size() && std::uint8_t(referenceText[i + 1]) == 0x80 &&
            std::uint8_t(referenceText[i + 2]) >= 0x90 && std::uint8_t(referenceText[i + 2]) <= 0xA6) {
            text += std::uint8_t(referenceText[i + 2]) == 0x99 ? '\'' : ' ';
            i += 2;
        } else {
            text += char(c);
        }
    }
    std::vector<std::string> words;
    std::istringstream pieces(text);
    for (std::string piece; pieces >> piece;) {
        auto inner = [](unsigned char c) { return std::isalnum(c) || c >= 0x80; };
        const auto first = std::find_if(piece.begin(), piece.end(), inner);
        const auto last = std::find_if(piece.rbegin(), piece.rend(), inner).base();
        if (first < last)
            words.emplace_back(first, last);
    }
    return words;
}

nlohmann::ordered_json assessmentJson(const Assessment& a)
{
    using Json = nlohmann::ordered_json;
    Json words = Json::array();
    for (const WordScore& w : a.words) {
        Json phonemes = Json::array();
        for (const PhonemeScore& p : w.phonemes)
            phonemes.push_back(Json{{"phoneme", p.phoneme}, {"accuracy", score(p.accuracy)}});
        Json word = Json::object();
        word["word"] = w.word;
        word["accuracy"] = score(w.accuracy);
        word["offset_ms"] = w.offsetMs ? Json(*w.offsetMs) : Json(nullptr);
        word["duration_ms"] = w.durationMs ? Json(*w.durationMs) : Json(nullptr);
        word["phonemes"] = std::move(phonemes);
        words.push_back(std::move(word));
    }
    Json body = Json::object();
    body["pronunciation_score"] = score(a.pronunciation);
    body["fluency_score"] = score(a.fluency);
    body["accuracy_score"] = score(a.accuracy);
    body["words"] = std::move(words);
    body["recognized_text"] = a.recognizedText ? Json(*a.recognizedText) : Json(nullptr);
    return body;
}

} // namespace kestrune::server
