#include "base/text.h"
#include "http/http_edge.h"
#include "http/routes.h"
#include "store/account_store.h"
#include "store/ranking_store.h"

namespace kestrune::server {

namespace {

// A registered learner's entry is theirs alone: their client id is their user id, and only a
// session of that user may write it or call an entry an account's. Anything else is a guest's
// submission, which the store checks against the guest's secret. Returns whether it is a guest's.
bool checkSubmitter(AccountStore& accounts, const httplib::Request& req, const RankingRow& entry)
{
    const std::string token = bearerToken(req);
    const auto account = token.empty() ? std::nullopt : accounts.accountForToken(token);
    const bool owner = account && account->userId == entry.clientId;
    if (owner)
        return false;
    if (accounts.hasAccount(entry.clientId))
        throw Problem(ProblemKind::forbidden, "This ranking entry belongs to a registered learner. Sign in as that learner to submit it.");
    if (!entry.isGuest)
        throw Problem(ProblemKind::forbidden, "An account's ranking entry needs that account's session. Sign in again or submit as a guest.");
    return true;
}

// An entry as the board shows it. Only the asker's own entry names its client id: with every
// id on the board, anyone could write under a guest's id (the client finds its own row by it).
// The others leave the member out, which clients read as an empty id.
Json entryJson(const RankingRow& row, bool own)
{
    Json entry = Json::object();
    if (own)
        entry["client_id"] = row.clientId;
    entry["display_name"] = row.displayName;
    entry["score"] = row.score;
    entry["attempts"] = row.attempts;
    entry["is_guest"] = row.isGuest;
    return entry;
}

} // namespace

void addRankingRoutes(HttpServer& http, RankingStore& ranking, AccountStore& accounts)
{
    http.Post("/ranking/submit", bounded([&ranking, &accounts](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        RankingSubmit s;
        s.episodeKey = requireString(body, "episode_key");
        s.entry.clientId = requireString(body, "client_id");
        s.entry.displayName = trim(requireString(body, "display_name"));
        s.entry.score = requireNumber(body, "score");
        s.entry.attempts = requireInteger(body, "attempts");
        s.entry.isGuest = optionalBoolean(body, "is_guest", true);
        s.episodeTitle = optionalString(body, "episode_title");
        s.clientSecret = maybeString(body, "client_secret");
        s.asGuest = checkSubmitter(accounts, req, s.entry);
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
        const std::vector<RankingRow> rows = ranking.board(key);
        Json entries = Json::array();
        bool ownListed = false;
        const std::string own = req.has_param("client_id") ? req.get_param_value("client_id") : std::string();
        for (const RankingRow& row : rows) {
            const bool mine = !own.empty() && row.clientId == own;
            ownListed = ownListed || mine;
            entries.push_back(entryJson(row, mine));
        }
        // The asking learner finds their own entry even below the cap, with its true place.
        if (!own.empty() && !ownListed) {
            if (const auto standing = ranking.standing(key, own)) {
                Json entry = entryJson(standing->row, true);
                entry["place"] = standing->place;
                entries.push_back(std::move(entry));
            }
        }
        Json body = Json::object();
        body["episode_key"] = key;
        body["entries"] = std::move(entries);
        answer(res, 200, body);
    }));
}

} // namespace kestrune::server
