#pragma once

#include "base/problem.h"
#include "http/http_server.h"
#include "http/request_body.h"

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

// The request with its body, which the server has read up to the limit of its path whatever
// the framing (bodyLimitFor); a form's parts go to files (a malformed Problem when the form
// cannot be read).
httplib::Request withBody(const httplib::Request& req);

// Runs a handler, turning what it throws into answers.
template <class Handler>
HttpServer::Handler guarded(Handler handler)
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

// guarded() for a route with a body, its form parts taken apart by withBody() first.
template <class Handler>
HttpServer::Handler bounded(Handler handler)
{
    return guarded([handler](const httplib::Request& req, httplib::Response& res) { handler(withBody(req), res); });
}

} // namespace kestrune::server
