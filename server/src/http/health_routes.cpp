#include "http/http_edge.h"
#include "http/routes.h"
#include "scoring/scorer.h"

#ifndef KESTRUNE_SERVER_VERSION
#define KESTRUNE_SERVER_VERSION "unknown"
#endif

namespace kestrune::server {

void addHealthRoutes(HttpServer& http, Scorer* scorer, std::function<ModelStatus()> model)
{
    http.Get("/health", guarded([](const httplib::Request&, httplib::Response& res) {
        Json body = Json::object();
        // "status" is what every client reads and stays first; the other two say what answers,
        // so that a program adopts only a server of ours on its port, and of which version.
        body["status"] = "ok";
        body["service"] = "kestrune-server";
        body["version"] = KESTRUNE_SERVER_VERSION;
        answer(res, 200, body);
    }));

    http.Get("/readiness", guarded([scorer, model](const httplib::Request&, httplib::Response& res) {
        Json body = Json::object();
        const bool configured = scorer && scorer->configured();
        body["azure_speech_configured"] = configured;
        body["azure_speech_reachable"] = configured && scorer->reachable();
        body["azure_speech_region"] = scorer && !scorer->region().empty() ? Json(scorer->region()) : Json(nullptr);
        body["azure_speech_error"] = configured ? Json(nullptr) : Json("No scorer is configured on this server.");
        body["scorer"] = scorer ? Json(scorer->name()) : Json(nullptr);
        // The pronunciation model's files: off, absent, downloading (with its progress), ready, or
        // failed with a sentence. Until it is ready the scorer above answers alone.
        const ModelStatus m = model ? model() : ModelStatus{};
        Json state = Json::object();
        state["name"] = m.state == ModelStatus::State::off ? Json(nullptr) : Json(m.model);
        state["state"] = modelStateName(m.state);
        state["bytes"] = m.bytes;
        state["total"] = m.total;
        state["percent"] = m.state == ModelStatus::State::ready ? 100 : modelPercent(m);
        state["error"] = m.state == ModelStatus::State::failed ? Json(m.problem) : Json(nullptr);
        body["pronunciation_model"] = std::move(state);
        answer(res, 200, body);
    }));
}

} // namespace kestrune::server
