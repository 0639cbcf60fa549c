#include "domain/accounts.h"
#include "domain/ranking.h"
#include "http/http_edge.h"
#include "http/routes.h"

namespace kestrune::server {

namespace {

// An entry as the board shows it. Only the asker's own entry names its client id: with every
// id on the board, anyone could write under a guest's id (the client finds its own row by it).
// The others leave the member out, which clients read as an empty id.
Json entryJson(const ShownEntry& shown)
{
    Json entry = Json::object();
    if (shown.own)
        entry["client_id"] = shown.row.clientId;
    entry["display_name"] = shown.row.displayName;
    entry["score"] = shown.row.score;
    entry["attempts"] = shown.row.attempts;
    entry["is_guest"] = shown.row.isGuest;
    if (shown.place)
        entry["place"] = *shown.place;
    return entry;
}

} // namespace

void addRankingRoutes(HttpServer& http, Ranking& ranking, Accounts& accounts)
{
    http.Post("/ranking/submit", bounded([&ranking, &accounts](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        RankingSubmit s;
        s.episodeKey = requireString(body, "episode_key");
        s.entry.clientId = requireString(body, "client_id");
        s.entry.displayName = requireString(body, "display_name");
        s.entry.score = requireNumber(body, "score");
        s.entry.attempts = requireInteger(body, "attempts");
        s.entry.isGuest = optionalBoolean(body, "is_guest", true);
        s.episodeTitle = optionalString(body, "episode_title");
        s.clientSecret = maybeString(body, "client_secret");
        ranking.submit(std::move(s), accounts.accountForToken(bearerToken(req)));
        Json answerBody = Json::object();
        answerBody["ok"] = true;
        answer(res, 200, answerBody);
    }));

    http.Get("/ranking", guarded([&ranking](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("episode_key"))
            throw Problem(ProblemKind::malformed, "The query parameter episode_key is required.");
        const std::string key = req.get_param_value("episode_key");
        const std::string own = req.has_param("client_id") ? req.get_param_value("client_id") : std::string();
        Json entries = Json::array();
        for (const ShownEntry& shown : ranking.board(key, own))
            entries.push_back(entryJson(shown));
        Json body = Json::object();
        body["episode_key"] = key;
        body["entries"] = std::move(entries);
        answer(res, 200, body);
    }));
}

} // namespace kestrune::server
