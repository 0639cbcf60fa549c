#include "http/http_edge.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

namespace kestrune::server {

bool takesRecording(const std::string& path)
{
    return path == "/assess" || path == "/compare";
}

size_t bodyLimitFor(const std::string& path)
{
    return takesRecording(path) ? assessBodyLimit : bodyLimit;
}

Problem bodyTooLarge()
{
    return Problem(ProblemKind::tooLarge, "The request body is too large.");
}

namespace {

std::string lowerAscii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The host name of a Host header, without its port, in lower case; an IPv6 literal keeps its
// brackets.
std::string hostNameOf(const std::string& header)
{
    std::string host = lowerAscii(trim(header));
    if (!host.empty() && host.front() == '[')
        return host.substr(0, host.find(']') == std::string::npos ? host.size() : host.find(']') + 1);
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos)
        host.resize(colon);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

bool ipv4Literal(const std::string& host)
{
    int parts = 0;
    size_t at = 0;
    while (at <= host.size()) {
        const size_t dot = std::min(host.find('.', at), host.size());
        const std::string part = host.substr(at, dot - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

// The media type of a Content-Type header, without parameters, in lower case.
std::string mediaTypeOf(const std::string& header)
{
    return lowerAscii(trim(header.substr(0, header.find(';'))));
}

} // namespace

HostNames::HostNames(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        _names.push_back(hostNameOf(name));
}

bool HostNames::accepts(const std::string& hostHeader) const
{
    const std::string host = hostNameOf(hostHeader);
    // A page that rebinds its own name to this machine still sends that name; an address
    // literal or localhost is never a stranger's name.
    if (host == "localhost" || ipv4Literal(host) || (host.size() > 2 && host.front() == '['))
        return true;
    return std::find(_names.begin(), _names.end(), host) != _names.end();
}

void admit(const httplib::Request& req, const HostNames& hosts)
{
    // Browsers always send a Host; a client without one is no web page.
    if (req.has_header("Host") && !hosts.accepts(req.get_header_value("Host")))
        throw Problem(ProblemKind::wrongHost, "This server does not answer for the host name in the request's Host header.");
    bool utf8 = validUtf8(req.path);
    for (const auto& [key, value] : req.params)
        utf8 = utf8 && validUtf8(key) && validUtf8(value);
    for (const auto& [key, value] : req.headers)
        utf8 = utf8 && validUtf8(key) && validUtf8(value);
    if (!utf8)
        throw Problem(ProblemKind::malformed, "The request's path, query or headers are not valid UTF-8 text.");
    if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        if (length.size() > 18 || std::stoull("0" + length) > bodyLimitFor(req.path))
            throw bodyTooLarge();
    }
    // A web page may post a form or text/plain to this machine without asking; JSON it may not.
    // So a body is read as JSON only when it says it is; the recording uploads are forms.
    const bool body = req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (body && !takesRecording(req.path) && (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
        mediaTypeOf(req.get_header_value("Content-Type")) != "application/json")
        throw Problem(ProblemKind::wrongMediaType, "The request body must be JSON, sent with Content-Type: application/json.");
}

void frameRule(httplib::Response& res)
{
    res.set_header("X-Frame-Options", "DENY");
    const std::string policy = res.get_header_value("Content-Security-Policy");
    if (policy.empty())
        res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    else if (policy.find("frame-ancestors") == std::string::npos) {
        res.headers.erase("Content-Security-Policy");
        res.set_header("Content-Security-Policy", policy + "; frame-ancestors 'none'");
    }
}

namespace {

// The value of a parameter such as name="audio" in a header value; empty when it is missing.
std::string parameterOf(const std::string& header, const std::string& name)
{
    size_t at = 0;
    while ((at = header.find(name + "=", at)) != std::string::npos) {
        // The name must open the header or follow a separator. In form-data; filename="a.wav";
        // name="audio" the first hit for name= lies inside filename=, behind an "e", and is passed
        // over.
        const bool start = at == 0 || header[at - 1] == ';' || header[at - 1] == ' ' || header[at - 1] == '\t';
        at += name.size() + 1;
        if (!start)
            continue;
        if (at < header.size() && header[at] == '"') {
            // A quoted value runs to the next quote, with no escapes read. Without a closing quote
            // it counts as missing.
            const size_t end = header.find('"', at + 1);
            return end == std::string::npos ? std::string() : header.substr(at + 1, end - at - 1);
        }
        const size_t end = header.find_first_of("; \t", at);
        return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return {};
}

[[noreturn]] void unreadable()
{
    throw Problem(ProblemKind::malformed, "The request body could not be read.");
}

// The parts of a multipart/form-data body.
std::vector<httplib::MultipartFormData> formParts(const std::string& body, const std::string& boundary)
{
    if (boundary.empty())
        unreadable();
    const std::string delimiter = "--" + boundary;
    std::vector<httplib::MultipartFormData> parts;
    // Text before the first delimiter is skipped.
    size_t at = body.find(delimiter);
    if (at == std::string::npos)
        unreadable();
    at += delimiter.size();
    for (;;) {
        // At this point the position is just behind a delimiter: two dashes close the form, a line
        // break opens a part, and anything else is refused.
        if (body.compare(at, 2, "--") == 0)
            return parts;
        if (body.compare(at, 2, "\r\n") != 0)
            unreadable();
        at += 2;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            unreadable();
        httplib::MultipartFormData part;
        std::istringstream lines(body.substr(at, headEnd - at));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string key = line.substr(0, colon);
            // Header names compare without case. The lambda takes unsigned char because tolower is
            // undefined for other negative values.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            const std::string value = trim(line.substr(colon + 1));
            if (key == "content-disposition") {
                part.name = parameterOf(value, "name");
                part.filename = parameterOf(value, "filename");
            } else if (key == "content-type") {
                part.content_type = value;
            }
        }
        const size_t contentStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so content that itself ends
        // in a line break keeps it. Finding no further delimiter means the form was cut short.
        const size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos)
            unreadable();
        part.content = body.substr(contentStart, next - contentStart);
        parts.push_back(std::move(part));
        // With next at 100 and a delimiter of 10 bytes this gives 112, right behind the delimiter,
        // where the loop expects to start.
        at = next + 2 + delimiter.size();
    }
}

} // namespace

httplib::Request withBody(const httplib::Request& req)
{
    if (!req.is_multipart_form_data())
        return req;
    // The copied matches still point into req.path, so req must outlive the copy, as it does in
    // bounded().
    httplib::Request full = req;
    for (httplib::MultipartFormData& part : formParts(req.body, parameterOf(req.get_header_value("Content-Type"), "boundary")))
        full.files.emplace(part.name, std::move(part));
    full.body.clear();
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
    case ProblemKind::tooSlow: return 408;
    case ProblemKind::wrongMediaType: return 415;
    case ProblemKind::wrongHost: return 421;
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

void answerText(httplib::Response& res, int status, const std::string& json)
{
    res.status = status;
    res.set_content(json, "application/json; charset=utf-8");
}

void answerProblem(httplib::Response& res, const Problem& problem)
{
    // The detail is always a sentence a person can read as it stands; which fields broke which
    // rule goes beside it for programs.
    Json body = Json::object();
    body["detail"] = problem.detail();
    if (problem.kind() == ProblemKind::invalidFields && !problem.fields().empty()) {
        Json list = Json::array();
        for (const FieldProblem& f : problem.fields()) {
            Json item = Json::object();
            item["loc"] = f.loc;
            item["msg"] = f.msg;
            item["type"] = f.type;
            list.push_back(std::move(item));
        }
        body["fields"] = std::move(list);
    }
    // Tests whether a delay is given, not its value, so a delay of zero is sent too.
    if (problem.retryAfterSeconds())
        res.set_header("Retry-After", std::to_string(*problem.retryAfterSeconds()));
    answer(res, statusFor(problem.kind()), body);
}

void logUnexpected(const httplib::Request& req, const std::exception& e)
{
    // The path is the client's: no control character of it reaches the log.
    std::string path = req.path.substr(0, 200);
    std::replace_if(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '?');
    std::fprintf(stderr, "kestrune-server: %s %s failed: %s\n", req.method.c_str(), path.c_str(), e.what());
}

std::string bearerToken(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme must match in case and be followed by a space. A header with nothing behind it
    // counts as no token; whether the token is valid is not decided here.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return header.substr(prefix.size());
}

} // namespace kestrune::server
