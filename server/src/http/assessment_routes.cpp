#include "base/text.h"
#include "http/http_edge.h"
#include "http/routes.h"
#include "scoring/scorer.h"
#include "scoring/scoring_gate.h"

namespace kestrune::server {

namespace {

// A spoken sentence; longer texts are refused before any audio is decoded.
constexpr size_t longestReferenceCharacters = 1000;
constexpr size_t longestReferenceWords = 100;

void checkReference(const std::string& reference)
{
    if (!validUtf8(reference))
        rejectValue("reference_text", "The reference text is not valid UTF-8 text.");
    if (characters(reference) > longestReferenceCharacters || referenceWords(reference).size() > longestReferenceWords)
        rejectValue("reference_text", "The reference text is too long: score one sentence of at most 100 words and 1,000 characters.");
}

} // namespace

void addAssessmentRoutes(HttpServer& http, Scorer* scorer, ScoringGate& gate)
{
    http.Post("/assess", bounded([scorer, &gate](const httplib::Request& req, httplib::Response& res) {
        if (!scorer || !scorer->configured())
            throw Problem(ProblemKind::unavailable, "No scorer is configured on this server, so recordings cannot be scored yet.");
        if (!req.is_multipart_form_data())
            throw Problem(ProblemKind::malformed, "Send the recording as a multipart form with the parts reference_text, locale and audio.");
        if (!req.has_file("reference_text"))
            rejectMissing("reference_text");
        if (!req.has_file("audio"))
            rejectMissing("audio");
        const std::string locale = req.has_file("locale") ? trim(req.get_file_value("locale").content) : "en-US";
        if (locale != "en-US")
            rejectValue("locale", "Only en-US speech is scored.");
        const std::string reference = req.get_file_value("reference_text").content;
        checkReference(reference);
        const Recording recording = readWav(req.get_file_value("audio").content);
        if (referenceWords(reference).empty())
            rejectValue("reference_text", "The reference text is empty: there is nothing to score the recording against.");
        // A take with no speech in it is no attempt: it is answered 422, not scored 0 (which a
        // program would save over a good take). The level says so first, for every scorer and
        // before a scoring turn is taken; a scorer that hears no words says so too (LocalScorer,
        // AzureScorer).
        if (!levelMayHoldSpeech(recording))
            throw Problem(ProblemKind::noSpeech, noSpeechDetail);
        const ScoringGate::Ticket turn = gate.enter();
        answer(res, 200, assessmentJson(scorer->assess(recording, reference)));
    }));
}

} // namespace kestrune::server
