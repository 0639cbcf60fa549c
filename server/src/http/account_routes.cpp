#include "base/text.h"
#include "http/http_edge.h"
#include "http/routes.h"
#include "store/account_store.h"
#include "store/ranking_store.h"

#include <cstdio>
#include <optional>

namespace kestrune::server {

namespace {

Json userJson(const Account& account)
{
    Json user = Json::object();
    user["user_id"] = account.userId;
    user["email"] = account.email;
    user["username"] = account.username;
    user["email_verified"] = account.emailVerified;
    return user;
}

// The guest a register or log-in may bring along: its client id and secret, both
// optional. Read, and the secret checked for its length, before anything is stored.
struct GuestProof {
    std::optional<std::string> clientId;
    std::optional<std::string> clientSecret;
};

GuestProof guestProofOf(const Json& body)
{
    GuestProof proof{maybeString(body, "client_id"), maybeString(body, "client_secret")};
    if (proof.clientSecret && !validClientSecret(*proof.clientSecret))
        rejectValue("client_secret", clientSecretRule);
    return proof;
}

// After a successful register or log-in: the guest's entries become the account's when the
// secret proves the guest id (RankingStore::moveGuestEntries). A secret that does not prove it
// moves nothing and still lets the learner in: the password has proved who they are, and the
// secret only guards the guest's entries, which stay where they are. An id of an account is no
// guest's. Returns the number of entries moved.
size_t takeOverGuest(AccountStore& accounts, RankingStore& ranking, const GuestProof& proof, const Account& account)
{
    if (!proof.clientId || !proof.clientSecret || proof.clientId->empty() || accounts.hasAccount(*proof.clientId))
        return 0;
    try {
        return ranking.moveGuestEntries(*proof.clientId, *proof.clientSecret, account.userId, account.username);
    } catch (const std::exception& e) {
        // The account or session exists now: failing the answer would leave the learner with
        // an account they were told was not made. The guest's entries stay as they were.
        std::fprintf(stderr, "kestrune-server: a guest's ranking entries could not be moved to an account: %s\n", e.what());
        return 0;
    }
}

void answerSession(httplib::Response& res, const Session& session, const std::string& message, size_t moved)
{
    Json body = Json::object();
    body["user"] = userJson(session.account);
    body["session_token"] = session.token;
    body["message"] = message;
    body["email_sent"] = false;
    // An extra member clients may ignore: how many guest entries the account took over.
    body["ranking_entries_moved"] = moved;
    answer(res, 200, body);
}

const char* noEmailNote = "This server sends no e-mail: your account is active at once.";

} // namespace

void addAccountRoutes(HttpServer& http, AccountStore& accounts, RankingStore& ranking)
{
    http.Post("/auth/register", bounded([&accounts, &ranking](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string email = trim(requireString(body, "email"));
        const std::string username = trim(requireString(body, "username"));
        const std::string password = requireString(body, "password");
        const GuestProof guest = guestProofOf(body);
        const Session session = accounts.registerAccount(email, username, password);
        const size_t moved = takeOverGuest(accounts, ranking, guest, session.account);
        answerSession(res, session, std::string("Welcome! ") + noEmailNote, moved);
    }));

    http.Post("/auth/login", bounded([&accounts, &ranking](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string login = trim(requireString(body, "login"));
        const std::string password = requireString(body, "password");
        const GuestProof guest = guestProofOf(body);
        const Session session = accounts.login(login, password);
        const size_t moved = takeOverGuest(accounts, ranking, guest, session.account);
        answerSession(res, session, "Signed in.", moved);
    }));

    http.Get("/auth/me", guarded([&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = accounts.accountForToken(bearerToken(req));
        if (!account)
            throw Problem(ProblemKind::unauthenticated, "Your session has ended. Sign in again.");
        Json body = Json::object();
        body["user"] = userJson(*account);
        answer(res, 200, body);
    }));

    http.Post("/auth/logout", bounded([&accounts](const httplib::Request& req, httplib::Response& res) {
        const std::string token = bearerToken(req);
        if (!token.empty())
            accounts.revoke(token);
        Json body = Json::object();
        body["ok"] = true;
        answer(res, 200, body);
    }));

    http.Post("/auth/resend-confirmation", bounded([](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        requireString(body, "email");
        Json answerBody = Json::object();
        answerBody["message"] = std::string("If that account exists, it is ready to use. ") + noEmailNote;
        answer(res, 200, answerBody);
    }));
}

} // namespace kestrune::server
