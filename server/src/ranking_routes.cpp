/*
 * Exposes the leaderboards over HTTP: one route turns a JSON body into a RankingSubmit and stores
 * it, the other reads one episode's rows and shapes them as JSON. Both handlers hold the store by
 * reference, so it must outlive the server. The rules for a submission's fields are enforced in
 * the store, while the read route checks its key itself because board does not.
 */
#include "http_edge.h"
#include "ranking_store.h"
#include "routes.h"
#include "text.h"

namespace kestrune::server {

void addRankingRoutes(httplib::Server& http, RankingStore& ranking)
{
    http.Post("/ranking/submit", bounded([&ranking](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        RankingSubmit s;
        s.episodeKey = requireString(body, "episode_key");
        s.entry.clientId = requireString(body, "client_id");
        s.entry.displayName = trim(requireString(body, "display_name"));
        s.entry.score = requireNumber(body, "score");
        s.entry.attempts = requireInteger(body, "attempts");
        // A client that sends no is_guest is stored as a guest.
        s.entry.isGuest = optionalBoolean(body, "is_guest", true);
        s.episodeTitle = optionalString(body, "episode_title");
        ranking.submit(s);
        Json answerBody = Json::object();
        answerBody["ok"] = true;
        answer(res, 200, answerBody);
    }));

    http.Get("/ranking", guarded([&ranking](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("episode_key"))
            throw Problem(ProblemKind::malformed, "The query parameter episode_key is required.");
        const std::string key = req.get_param_value("episode_key");
        if (!validEpisodeKey(key))
            throw Problem(ProblemKind::malformed, episodeKeyRule);
        Json entries = Json::array();
        // No limit is passed, so at most 100 rows come back; a key nobody has submitted to gives
        // an empty list, not an error.
        for (const RankingRow& row : ranking.board(key)) {
            Json entry = Json::object();
            entry["client_id"] = row.clientId;
            entry["display_name"] = row.displayName;
            entry["score"] = row.score;
            entry["attempts"] = row.attempts;
            entry["is_guest"] = row.isGuest;
            entries.push_back(std::move(entry));
        }
        Json body = Json::object();
        body["episode_key"] = key;
        body["entries"] = std::move(entries);
        answer(res, 200, body);
    }));
}

} // namespace kestrune::server
