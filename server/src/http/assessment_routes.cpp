/*
 * Takes a recording and its reference sentence from a multipart form, has the Assessor score them
 * and answers with the result as JSON.
 */
#include "base/text.h"
#include "domain/assessor.h"
#include "http/assessment_json.h"
#include "http/http_edge.h"
#include "http/routes.h"

namespace kestrune::server {

void addAssessmentRoutes(HttpServer& http, Assessor& assessor)
{
    http.Post("/assess", bounded([&assessor](const httplib::Request& req, httplib::Response& res) {
        // Comes before any look at the form, so a scorer that is not ready is reported first.
        assessor.checkReady();
        if (!req.is_multipart_form_data())
            throw Problem(ProblemKind::malformed, "Send the recording as a multipart form with the parts reference_text, locale and audio.");
        if (!req.has_file("reference_text"))
            rejectMissing("reference_text");
        if (!req.has_file("audio"))
            rejectMissing("audio");
        // Only a missing part means en-US. " en-GB " becomes "en-GB", while a blank part becomes
        // an empty string and goes to checkRequest() as it is.
        const std::string locale = req.has_file("locale") ? trim(req.get_file_value("locale").content) : "en-US";
        const std::string reference = req.get_file_value("reference_text").content;
        // The sentence first: a request that cannot be scored is refused before its audio is decoded.
        Assessor::checkRequest(locale, reference);
        const Recording recording = readWav(req.get_file_value("audio").content);
        answer(res, 200, assessmentJson(assessor.assess(recording, reference)));
    }));
}

} // namespace kestrune::server
