/*
 * Scores a recording by posting it to Azure Speech and turning the JSON reply into an Assessment.
 * assess sends the settings in a header and the audio as the body, turns connection and status
 * failures into Problems, and hands a 2xx body to fromServiceAnswer, which needs no network. The
 * small helpers treat a missing or wrongly typed member as absent instead of throwing. reachable
 * is a separate probe whose result is cached under its own mutex.
 */
#include "scoring/azure_scorer.h"

#include "base/problem.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cmath>

namespace kestrune::server {

namespace {

using Json = nlohmann::ordered_json;

// The encoded length counts the terminating zero that libsodium writes, so the buffer needs room
// for it and the string then drops it: 3 bytes need a buffer of 5 and give 4 characters.
std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

// A score member, looked up beside the word or sentence or in its "PronunciationAssessment" object
// (the service has answered both ways).
std::optional<double> scoreOf(const Json& item, const char* key)
{
    // The nested object wins when both places hold a number. Each contains test must come before
    // its lookup, because operator[] on a const Json requires the key to exist.
    if (item.contains("PronunciationAssessment") && item["PronunciationAssessment"].is_object()) {
        const Json& inner = item["PronunciationAssessment"];
        if (inner.contains(key) && inner[key].is_number())
            return inner[key].get<double>();
    }
    if (item.contains(key) && item[key].is_number())
        return item[key].get<double>();
    return std::nullopt;
}

std::string textOf(const Json& item, const char* key)
{
    return item.contains(key) && item[key].is_string() ? item[key].get<std::string>() : std::string();
}

// Offsets and durations come in 100-ns ticks.
std::optional<std::int64_t> millisecondsOf(const Json& item, const char* key)
{
    // An absent time stays empty instead of becoming 0, which would read as the very start of the
    // recording.
    if (!item.contains(key) || !item[key].is_number())
        return std::nullopt;
    // One millisecond is 10,000 ticks, rounded to the nearest: 12,345,678 ticks become 1235 ms.
    return std::int64_t(std::llround(item[key].get<double>() / 10000.0));
}

// An empty nested value falls through to the outer member. With neither present the result is
// empty, which callers treat as an ordinary word, neither inserted nor omitted.
std::string errorTypeOf(const Json& word)
{
    if (word.contains("PronunciationAssessment") && word["PronunciationAssessment"].is_object()) {
        const std::string inner = textOf(word["PronunciationAssessment"], "ErrorType");
        if (!inner.empty())
            return inner;
    }
    return textOf(word, "ErrorType");
}

} // namespace

// A given endpoint wins over the region. The body must read _region, since the parameter has
// already been moved from.
AzureScorer::AzureScorer(std::string key, std::string region, std::string endpoint)
    : _key(std::move(key)), _region(std::move(region)), _endpoint(std::move(endpoint))
{
    if (_endpoint.empty())
        _endpoint = "https://" + _region + ".stt.speech.microsoft.com";
}

bool AzureScorer::reachable() const
{
    // Held during the probe as well, so callers arriving together wait for one request and then
    // share its result.
    std::lock_guard guard(_reachLock);
    const auto now = std::chrono::steady_clock::now();
    // Failures are cached like successes: after a failed probe, a call 29 seconds later still
    // answers false, and one at 30 seconds probes again. The age counts from just before the
    // request, not from its end.
    if (_checkedAt && now - *_checkedAt < std::chrono::seconds(30))
        return _reachable;
    httplib::Client client(_endpoint);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    // Any HTTP answer means the service is there; only a failed connection counts against it.
    const auto result = client.Get("/");
    _reachable = bool(result);
    _checkedAt = now;
    return _reachable;
}

Assessment AzureScorer::assess(const Recording& recording, const std::string& referenceText)
{
    Json settings = Json::object();
    settings["ReferenceText"] = referenceText;
    settings["GradingSystem"] = "HundredMark";
    settings["Granularity"] = "Phoneme";
    settings["Dimension"] = "Comprehensive";
    // Makes the service mark words as omitted or inserted, the error types that fromServiceAnswer
    // sorts by.
    settings["EnableMiscue"] = true;
    settings["PhonemeAlphabet"] = "IPA"; // the service's own phone names mean nothing to a learner

    httplib::Client client(_endpoint);
    client.set_connection_timeout(15, 0);
    client.set_read_timeout(90, 0);
    client.set_write_timeout(60, 0);
    // The settings travel as base64 because a header value cannot carry arbitrary sentence text,
    // such as non-ASCII letters, reliably.
    const httplib::Headers headers = {
        {"Ocp-Apim-Subscription-Key", _key},
        {"Accept", "application/json"},
        {"Pronunciation-Assessment", base64(settings.dump())},
    };
    // The detailed format is what brings the NBest list that fromServiceAnswer requires. The
    // content type declares 16 kHz PCM, so the samples must have that rate.
    const auto result = client.Post("/speech/recognition/conversation/cognitiveservices/v1?language=en-US&format=detailed", headers,
                                    wavBytes(recording.samples), "audio/wav; codecs=audio/pcm; samplerate=16000");
    // Must come first: without a response there is no status to read.
    if (!result)
        throw Problem(ProblemKind::upstreamFailed, "Azure Speech could not be reached: " + httplib::to_string(result.error()) + ".");
    if (result->status == 401 || result->status == 403)
        throw Problem(ProblemKind::upstreamFailed, "Azure Speech refused the server's key (HTTP " + std::to_string(result->status) + ").");
    if (result->status < 200 || result->status > 299)
        throw Problem(ProblemKind::upstreamFailed, "Azure Speech failed with HTTP " + std::to_string(result->status) + ".");
    return fromServiceAnswer(result->body, referenceWords(referenceText));
}

Assessment AzureScorer::fromServiceAnswer(const std::string& body, const std::vector<std::string>& reference)
{
    // With exceptions turned off, a parse failure yields a discarded value that is not an object,
    // so the next test catches both broken JSON and valid JSON of another shape.
    const Json answer = Json::parse(body, nullptr, false);
    if (!answer.is_object())
        throw Problem(ProblemKind::upstreamFailed, "Azure Speech answered something that is not JSON.");
    const std::string status = textOf(answer, "RecognitionStatus");
    Assessment result;
    // Nothing heard (no words matched, only silence, only noise): no speech to score, answered
    // as the offline scorer answers it.
    if (status == "NoMatch" || status == "InitialSilenceTimeout" || status == "BabbleTimeout")
        throw Problem(ProblemKind::noSpeech, noSpeechDetail);
    if (status != "Success")
        throw Problem(ProblemKind::upstreamFailed, "Azure Speech could not score the recording (" + (status.empty() ? std::string("no status") : status) + ").");
    // The order matters, since each test makes the next access valid. Only the first entry, the
    // service's best hypothesis, is used.
    if (!answer.contains("NBest") || !answer["NBest"].is_array() || answer["NBest"].empty() || !answer["NBest"][0].is_object())
        throw Problem(ProblemKind::upstreamFailed, "Azure Speech's answer holds no result.");
    const Json& best = answer["NBest"][0];
    // A score missing from the reply counts as 0 and does not fail the assessment.
    result.pronunciation = scoreOf(best, "PronScore").value_or(0);
    result.fluency = scoreOf(best, "FluencyScore").value_or(0);
    result.accuracy = scoreOf(best, "AccuracyScore").value_or(0);
    const std::string display = textOf(best, "Display");
    // Falls back to the text at the top level of the reply; with neither present, recognizedText
    // is set but empty.
    result.recognizedText = display.empty() ? textOf(answer, "DisplayText") : display;
    if (best.contains("Words") && best["Words"].is_array()) {
        for (const Json& item : best["Words"]) {
            if (!item.is_object())
                continue;
            // Words said beyond the sentence have no place among its words.
            if (errorTypeOf(item) == "Insertion")
                continue;
            WordScore word;
            word.word = textOf(item, "Word");
            word.accuracy = scoreOf(item, "AccuracyScore").value_or(0);
            // An omitted word stays in the list with its score, but its times stay unset because
            // it has no position in the recording.
            if (errorTypeOf(item) != "Omission") {
                word.offsetMs = millisecondsOf(item, "Offset");
                word.durationMs = millisecondsOf(item, "Duration");
            }
            if (item.contains("Phonemes") && item["Phonemes"].is_array()) {
                for (const Json& p : item["Phonemes"]) {
                    // Entries that are not objects are skipped; a phone without a score is kept at
                    // 0.
                    if (p.is_object())
                        word.phonemes.push_back(PhonemeScore{textOf(p, "Phoneme"), scoreOf(p, "AccuracyScore").value_or(0)});
                }
            }
            result.words.push_back(std::move(word));
        }
    }
    return result;
}

} // namespace kestrune::server
