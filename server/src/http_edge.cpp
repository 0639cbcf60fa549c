/*
 * Checks requests on their way in and shapes JSON answers on their way out. admit() judges the
 * head alone; withBody() then counts the body against the same per-path limit as it arrives, which
 * also covers one sent without a declared length. Both refuse by throwing a Problem, which
 * guarded() and bounded() pass to answerProblem() for its status and JSON.
 */
#include "http_edge.h"

#include "text.h"

namespace kestrune::server {

size_t bodyLimitFor(const std::string& path)
{
    return path == "/assess" ? assessBodyLimit : bodyLimit;
}

Problem bodyTooLarge()
{
    return Problem(ProblemKind::tooLarge, "The request body is too large.");
}

void admit(const httplib::Request& req)
{
    bool utf8 = validUtf8(req.path);
    for (const auto& [key, value] : req.params)
        utf8 = utf8 && validUtf8(key) && validUtf8(value);
    for (const auto& [key, value] : req.headers)
        utf8 = utf8 && validUtf8(key) && validUtf8(value);
    if (!utf8)
        throw Problem(ProblemKind::malformed, "The request's path, query or headers are not valid UTF-8 text.");
    if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        // The size test comes first because 18 digits fit stoull while a longer number could
        // overflow and throw something other than a Problem. The leading zero makes an empty value
        // read as 0. A length of 65537 is refused on any path but /assess.
        if (length.size() > 18 || std::stoull("0" + length) > bodyLimitFor(req.path))
            throw bodyTooLarge();
    }
}

httplib::Request withBody(const httplib::Request& req, const httplib::ContentReader& reader)
{
    httplib::Request full = req;
    const size_t limit = bodyLimitFor(req.path);
    size_t total = 0;
    // Adds before comparing, so a total past the limit stays on record after the read is cut
    // short. Exactly the limit still passes.
    auto count = [&](size_t n) {
        total += n;
        return total <= limit;
    };
    bool read = false;
    if (req.is_multipart_form_data()) {
        std::vector<httplib::MultipartFormData> parts;
        read = reader(
            [&](const httplib::MultipartFormData& part) {
                parts.push_back(part);
                // Part headers count too, or a form of many empty parts would cost nothing against
                // the limit.
                return count(part.name.size() + part.filename.size() + part.content_type.size());
            },
            [&](const char* data, size_t n) {
                // Content goes to the part announced last; before any part there is nowhere to put
                // it.
                if (!count(n) || parts.empty())
                    return false;
                parts.back().content.append(data, n);
                return true;
            });
        for (httplib::MultipartFormData& part : parts)
            full.files.emplace(part.name, std::move(part));
    } else {
        read = reader([&](const char* data, size_t n) {
            if (!count(n))
                return false;
            full.body.append(data, n);
            return true;
        });
    }
    // Must precede the read check: stopping the reader makes it fail too, and an oversized body
    // would answer 400 instead of 413.
    if (total > limit)
        throw bodyTooLarge();
    if (!read)
        throw Problem(ProblemKind::malformed, "The request body could not be read.");
    return full;
}

int statusFor(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::malformed: return 400;
    case ProblemKind::invalidFields: return 422;
    case ProblemKind::noSpeech: return 422;
    case ProblemKind::unauthenticated: return 401;
    case ProblemKind::forbidden: return 403;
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
    // Without field entries even invalidFields falls back to the plain detail text.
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
    // "Bearer " alone is 7 characters and gives an empty token; "Bearer x" gives "x". The scheme's
    // case must match.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return header.substr(prefix.size());
}

void addFallbackRoutes(httplib::Server& http)
{
    // The reader parameter selects httplib's overload that leaves the body to the handler. Such
    // routes are tried in the order added, so ".*" would hide a later one.
    auto notFound = [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
        answerProblem(res, Problem(ProblemKind::notFound, "Not found: " + req.method + " " + req.path));
    };
    http.Post(".*", notFound);
    http.Put(".*", notFound);
    http.Patch(".*", notFound);
    http.Delete(".*", notFound);
}

} // namespace kestrune::server
