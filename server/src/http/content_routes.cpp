#include "base/text.h"
#include "domain/caption_source.h"
#include "domain/captions.h"
#include "http/http_edge.h"
#include "http/routes.h"

namespace kestrune::server {

namespace {

std::string videoIdOf(const Json& body)
{
    const std::string url = trim(requireString(body, "url"));
    const auto id = CaptionSource::videoIdFromUrl(url);
    if (!id)
        rejectValue("url", "This is not a YouTube video link.");
    return *id;
}

} // namespace

void addContentRoutes(HttpServer& http, CaptionSource& captions)
{
    http.Post("/youtube/metadata", bounded([&captions](const httplib::Request& req, httplib::Response& res) {
        const std::string id = videoIdOf(parseObjectBody(req.body));
        const VideoMetadata meta = captions.metadata(id);
        Json body = Json::object();
        body["title"] = meta.title;
        body["captions_available"] = meta.captionsAvailable;
        body["captions_note"] = meta.captionsNote;
        body["video_id"] = id;
        body["url"] = CaptionSource::watchUrl(id);
        answer(res, 200, body);
    }));

    http.Post("/transcribe/youtube-captions", bounded([&captions](const httplib::Request& req, httplib::Response& res) {
        const std::string id = videoIdOf(parseObjectBody(req.body));
        const auto segments = mergeIntoSentences(timedWords(captions.captions(id)));
        if (segments.empty())
            throw Problem(ProblemKind::notFound, "The captions of this video hold no words to practise.");
        answer(res, 200, segmentsAnswer(segments, "youtube_captions"));
    }));
}

} // namespace kestrune::server
