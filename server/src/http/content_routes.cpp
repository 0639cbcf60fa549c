#include "domain/captions.h"
#include "http/captions_answer.h"
#include "http/captions_cache.h"
#include "http/http_edge.h"
#include "http/routes.h"

namespace kestrune::server {

void addContentRoutes(HttpServer& http, Captions& captions)
{
    http.Post("/youtube/metadata", bounded([&captions](const httplib::Request& req, httplib::Response& res) {
        const std::string id = Captions::videoIdOf(requireString(parseObjectBody(req.body), "url"));
        const VideoMetadata meta = captions.metadata(id);
        Json body = Json::object();
        body["title"] = meta.title;
        body["captions_available"] = meta.captionsAvailable;
        body["captions_note"] = meta.captionsNote;
        body["video_id"] = id;
        body["url"] = CaptionSource::watchUrl(id);
        answer(res, 200, body);
    }));

    auto cache = std::make_shared<CaptionsCache>();
    http.Post("/transcribe/youtube-captions", bounded([&captions, cache](const httplib::Request& req, httplib::Response& res) {
        const std::string id = Captions::videoIdOf(requireString(parseObjectBody(req.body), "url"));
        const auto text = cache->get(id, captions.revision(id), [&] { return segmentsAnswer(captions.sentences(id), "youtube_captions"); });
        answerText(res, 200, *text);
    }));
}

} // namespace kestrune::server
