/*
 * Registers the HTTP endpoints for sign-up, sign-in, the current user, sign-out and resending a
 * confirmation. Each handler reads the request, lets AccountStore do the work where an account or
 * session is involved, and writes JSON. Failures leave as a thrown Problem, so the lines after a
 * store call run only on success. The handlers keep a reference to the store, which must therefore
 * outlive the server.
 */
#include "account_store.h"
#include "http_edge.h"
#include "routes.h"
#include "text.h"

namespace kestrune::server {

namespace {

// Copies fields by name, so a field added to Account stays out of the answers until it is added
// here.
Json userJson(const Account& account)
{
    Json user = Json::object();
    user["user_id"] = account.userId;
    user["email"] = account.email;
    user["username"] = account.username;
    user["email_verified"] = account.emailVerified;
    return user;
}

// The raw token goes out here and can't be fetched again later, since the store keeps only its
// hash.
void answerSession(httplib::Response& res, const Session& session, const std::string& message)
{
    Json body = Json::object();
    body["user"] = userJson(session.account);
    body["session_token"] = session.token;
    body["message"] = message;
    body["email_sent"] = false;
    answer(res, 200, body);
}

const char* noEmailNote = "This server sends no e-mail: your account is active at once.";

} // namespace

void addAccountRoutes(HttpServer& http, AccountStore& accounts)
{
    http.Post("/auth/register", bounded([&accounts](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string email = trim(requireString(body, "email"));
        const std::string username = trim(requireString(body, "username"));
        // Not trimmed, unlike the other two: spaces at either end are part of the password.
        const std::string password = requireString(body, "password");
        answerSession(res, accounts.registerAccount(email, username, password), std::string("Welcome! ") + noEmailNote);
    }));

    http.Post("/auth/login", bounded([&accounts](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string login = trim(requireString(body, "login"));
        const std::string password = requireString(body, "password");
        answerSession(res, accounts.login(login, password), "Signed in.");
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
        // Without a token there is nothing to revoke, and the answer is still ok.
        if (!token.empty())
            accounts.revoke(token);
        Json body = Json::object();
        body["ok"] = true;
        answer(res, 200, body);
    }));

    http.Post("/auth/resend-confirmation", bounded([](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        // Called only for its check; no account is looked up, so the answer is the same whether or
        // not the address is registered.
        requireString(body, "email");
        Json answerBody = Json::object();
        answerBody["message"] = std::string("If that account exists, it is ready to use. ") + noEmailNote;
        answer(res, 200, answerBody);
    }));
}

} // namespace kestrune::server
