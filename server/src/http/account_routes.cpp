#include "domain/accounts.h"
#include "http/http_edge.h"
#include "http/routes.h"

namespace kestrune::server {

namespace {

// Names each member it sends, so a field added to Account stays out of the answers until it is
// added here.
Json userJson(const Account& account)
{
    Json user = Json::object();
    user["user_id"] = account.userId;
    user["email"] = account.email;
    user["username"] = account.username;
    user["email_verified"] = account.emailVerified;
    return user;
}

// Both members are optional, so a client without guest entries can leave them out.
GuestProof guestProofOf(const Json& body)
{
    return GuestProof{maybeString(body, "client_id"), maybeString(body, "client_secret")};
}

void answerSignIn(httplib::Response& res, const SignIn& signIn, const std::string& message)
{
    Json body = Json::object();
    body["user"] = userJson(signIn.session.account);
    body["session_token"] = signIn.session.token;
    body["message"] = message;
    body["email_sent"] = false;
    // An extra member clients may ignore: how many guest entries the account took over.
    body["ranking_entries_moved"] = signIn.rankingEntriesMoved;
    answer(res, 200, body);
}

const char* noEmailNote = "This server sends no e-mail: your account is active at once.";

} // namespace

void addAccountRoutes(HttpServer& http, Accounts& accounts)
{
    http.Post("/auth/register", bounded([&accounts](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string email = requireString(body, "email");
        const std::string username = requireString(body, "username");
        const std::string password = requireString(body, "password");
        const GuestProof guest = guestProofOf(body);
        answerSignIn(res, accounts.registerAccount(email, username, password, guest, req.remote_addr), std::string("Welcome! ") + noEmailNote);
    }));

    http.Post("/auth/login", bounded([&accounts](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string login = requireString(body, "login");
        const std::string password = requireString(body, "password");
        const GuestProof guest = guestProofOf(body);
        answerSignIn(res, accounts.login(login, password, guest, req.remote_addr), "Signed in.");
    }));

    http.Get("/auth/me", guarded([&accounts](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::object();
        body["user"] = userJson(accounts.requireAccount(bearerToken(req)));
        answer(res, 200, body);
    }));

    http.Post("/auth/logout", bounded([&accounts](const httplib::Request& req, httplib::Response& res) {
        accounts.logout(bearerToken(req));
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
