#include "http_edge.h"

namespace kestrune::server {

size_t bodyLimitFor(const std::string& path)
{
    return path == "/assess" ? assessBodyLimit : bodyLimit;
}

Problem bodyTooLarge()
{
    return Problem(ProblemKind::tooLarge, "The request body is too large.");
}

int statusFor(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::malformed: return 400;
    case ProblemKind::invalidFields: return 422;
    case ProblemKind::unauthenticated: return 401;
    case ProblemKind::notFound: return 404;
    case ProblemKind::conflict: return 409;
    case ProblemKind::tooLarge: return 413;
    case ProblemKind::headersTooLarge: return 431;
    case ProblemKind::tooManyAttempts: return 429;
    case ProblemKind::busy: return 503;
    case ProblemKind::unavailable: return 503;
    case ProblemKind::internal: return 500;
    case ProblemKind::upstreamFailed: return 502;
    case ProblemKind::upstreamTimeout: return 504;
    }
    return 500;
}

void answer(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    // A charset parameter keeps httplib from gzipping JSON, which Qt's client then waits on.
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void answerProblem(httplib::Response& res, const Problem& problem)
{
    Json body = Json::object();
    if (problem.kind() == ProblemKind::invalidFields && !problem.fields().empty()) {
        Json list = Json::array();
        for (const FieldProblem& f : problem.fields()) {
            Json item = Json::object();
            item["loc"] = f.loc;
            item["msg"] = f.msg;
            item["type"] = f.type;
            list.push_back(std::move(item));
        }
        body["detail"] = std::move(list);
    } else {
        body["detail"] = problem.detail();
    }
    if (problem.retryAfterSeconds())
        res.set_header("Retry-After", std::to_string(*problem.retryAfterSeconds()));
    answer(res, statusFor(problem.kind()), body);
}

std::string bearerToken(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return header.substr(prefix.size());
}

} // namespace kestrune::server
