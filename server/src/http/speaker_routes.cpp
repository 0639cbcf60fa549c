#include "domain/speaker_audio.h"
#include "domain/take_comparison.h"
#include "http/comparison_json.h"
#include "http/http_edge.h"
#include "http/routes.h"

#include <regex>

namespace kestrune::server {

namespace {

// The video id as the embed page checks it: it becomes a file name and a program's argument.
std::string videoIdOf(const std::string& text)
{
    static const std::regex pattern("[A-Za-z0-9_-]{11}");
    if (!std::regex_match(text, pattern))
        throw Problem(ProblemKind::malformed, "That is not a YouTube video id.");
    return text;
}

std::pair<std::int64_t, std::int64_t> spanOf(const std::string& start, const std::string& end)
{
    static const std::regex wholeNumber("[0-9]{1,9}");
    if (!std::regex_match(start, wholeNumber) || !std::regex_match(end, wholeNumber))
        throw Problem(ProblemKind::malformed, "start_ms and end_ms must be whole numbers of milliseconds.");
    const std::int64_t startMs = std::stoll(start), endMs = std::stoll(end);
    SpeakerAudio::checkRange(startMs, endMs);
    return {startMs, endMs};
}

std::string partOf(const httplib::Request& req, const char* name)
{
    if (!req.has_file(name))
        rejectMissing(name);
    return req.get_file_value(name).content;
}

} // namespace

void addSpeakerRoutes(HttpServer& http, SpeakerAudio& speakerAudio, TakeComparer& comparer)
{
    http.Get("/speaker-audio", guarded([&speakerAudio](const httplib::Request& req, httplib::Response& res) {
        const std::string id = videoIdOf(req.get_param_value("video_id"));
        const auto [startMs, endMs] = spanOf(req.get_param_value("start_ms"), req.get_param_value("end_ms"));
        const auto audio = speakerAudio.span(id, startMs, endMs);
        res.status = 200;
        res.set_content(wavBytes(audio->samples), "audio/wav");
        // The same span of the same video sounds the same; the program may keep it.
        res.set_header("Cache-Control", "private, max-age=86400");
    }));

    http.Post("/compare", bounded([&comparer](const httplib::Request& req, httplib::Response& res) {
        if (!req.is_multipart_form_data())
            throw Problem(ProblemKind::malformed,
                          "Send the take as a multipart form with the parts audio, reference_text, video_id, start_ms and end_ms.");
        const std::string reference = partOf(req, "reference_text");
        const std::string id = videoIdOf(partOf(req, "video_id"));
        const auto [startMs, endMs] = spanOf(partOf(req, "start_ms"), partOf(req, "end_ms"));
        const Recording take = readWav(partOf(req, "audio"));
        answer(res, 200, comparisonJson(comparer.compare(take, reference, id, startMs, endMs)));
    }));
}

} // namespace kestrune::server
