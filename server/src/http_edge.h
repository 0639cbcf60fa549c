#pragma once

#include "problem.h"
#include "request_body.h"

#include <httplib.h>

#include <string>

namespace kestrune::server {

// Request bodies: recordings up to 10 MB, everything else up to 64 KB.
constexpr size_t assessBodyLimit = 10 * 1024 * 1024;
constexpr size_t bodyLimit = 64 * 1024;
size_t bodyLimitFor(const std::string& path);
Problem bodyTooLarge();

// The one place where problems become HTTP statuses.
int statusFor(ProblemKind kind);

// A JSON answer; every failure answers an object with "detail".
void answer(httplib::Response& res, int status, const Json& body);
void answerProblem(httplib::Response& res, const Problem& problem);

// The token of an "Authorization: Bearer ..." header; empty when there is none.
std::string bearerToken(const httplib::Request& req);

// Refuses, before any body is read, what no route takes: text that is not UTF-8 in the
// path, query or headers (malformed), and a declared length over the path's limit.
void admit(const httplib::Request& req);

// The request with its body read as it arrives, up to the limit of its path whatever the
// framing (a tooLarge Problem past it); a form fills files, anything else body.
httplib::Request withBody(const httplib::Request& req, const httplib::ContentReader& reader);

// Answers "not found" to a body-carrying request no route takes, without reading its body;
// added after every route.
void addFallbackRoutes(httplib::Server& http);

// Runs a handler, turning what it throws into answers.
template <class Handler>
httplib::Server::Handler guarded(Handler handler)
{
    return [handler](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const Problem& p) {
            answerProblem(res, p);
        } catch (const std::exception&) {
            answerProblem(res, Problem(ProblemKind::internal, "The server failed to handle this request."));
        }
    };
}

// guarded() for a route with a body, read by withBody() first.
template <class Handler>
httplib::Server::HandlerWithContentReader bounded(Handler handler)
{
    return [handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        guarded([&handler, &reader](const httplib::Request& head, httplib::Response& out) { handler(withBody(head, reader), out); })(req, res);
    };
}

} // namespace kestrune::server
