#pragma once

#include "base/problem.h"
#include "http/http_server.h"
#include "http/request_body.h"

#include <httplib.h>

#include <string>
#include <vector>

namespace kestrune::server {

// Request bodies: recordings up to 10 MB (to score or to compare), everything else up to 64 KB.
constexpr size_t assessBodyLimit = 10 * 1024 * 1024;
constexpr size_t bodyLimit = 64 * 1024;
size_t bodyLimitFor(const std::string& path);
// The paths that take a recording as a form, not JSON.
bool takesRecording(const std::string& path);
Problem bodyTooLarge();

// The one place where problems become HTTP statuses.
int statusFor(ProblemKind kind);

// A JSON answer; every failure answers an object with "detail".
void answer(httplib::Response& res, int status, const Json& body);
// An answer of JSON text made elsewhere.
void answerText(httplib::Response& res, int status, const std::string& json);
void answerProblem(httplib::Response& res, const Problem& problem);

// The token of an "Authorization: Bearer ..." header; empty when there is none.
std::string bearerToken(const httplib::Request& req);

// The host names requests may be addressed to: localhost, any address literal, and the names
// given (a deployment's own, behind a proxy).
class HostNames {
public:
    explicit HostNames(const std::vector<std::string>& names = {});
    // hostHeader: the value of a Host header, with or without a port.
    bool accepts(const std::string& hostHeader) const;

private:
    std::vector<std::string> _names;
};

// Refuses, before any body is read, what no route takes: a Host this server does not answer
// for, text that is not UTF-8 in the path, query or headers (malformed), a declared length over
// the path's limit, and a body that does not say it is JSON (but for the recording form).
void admit(const httplib::Request& req, const HostNames& hosts);

// No answer of this server may be shown inside another site's frame.
void frameRule(httplib::Response& res);

// The request with its body, which the server has read up to the limit of its path whatever
// the framing (bodyLimitFor); a form's parts go to files (a malformed Problem when the form
// cannot be read).
httplib::Request withBody(const httplib::Request& req);

// One line on the standard error: the route and what went wrong.
void logUnexpected(const httplib::Request& req, const std::exception& e);

// Runs a handler, turning what it throws into answers.
template <class Handler>
HttpServer::Handler guarded(Handler handler)
{
    return [handler](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const Problem& p) {
            answerProblem(res, p);
        } catch (const std::exception& e) {
            // A store that cannot write, for one: said with the route, for whoever runs the server.
            logUnexpected(req, e);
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
