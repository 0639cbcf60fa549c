#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace kestrune::server {

using Json = nlohmann::ordered_json;

// An answer with a status and a "detail" text.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail) : std::runtime_error(detail), _status(status) {}
    int status() const { return _status; }

private:
    int _status;
};

// A malformed request body: answered with 422 and a list of {"loc", "msg", "type"}.
class ValidationError : public std::runtime_error {
public:
    explicit ValidationError(Json problems) : std::runtime_error("validation failed"), _problems(std::move(problems)) {}
    const Json& problems() const { return _problems; }

private:
    Json _problems;
};

// The JSON object of a request body, and its members by type. Each failure is a
// ValidationError naming the member.
Json parseObjectBody(const std::string& body);
std::string requireString(const Json& body, const char* key);
std::string optionalString(const Json& body, const char* key, const std::string& fallback = {});
double requireNumber(const Json& body, const char* key);
long long requireInteger(const Json& body, const char* key);
bool requireBoolean(const Json& body, const char* key);
bool optionalBoolean(const Json& body, const char* key, bool fallback);

// A member or form part that is missing, as one 422 problem.
[[noreturn]] void rejectMissing(const char* key);

// A value that fails a rule of the endpoint, as one 422 problem.
[[noreturn]] void rejectValue(const char* key, const std::string& message);

} // namespace kestrune::server
