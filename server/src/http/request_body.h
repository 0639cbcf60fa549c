#pragma once

#include "base/problem.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kestrune::server {

using Json = nlohmann::ordered_json;

// No request of ours nests deeper; a body that does is refused as malformed before it is parsed.
constexpr size_t deepestBodyJson = 16;

// The JSON object of a request body, and its members by type. Each failure is a
// Problem naming the member.
Json parseObjectBody(const std::string& body);
std::string requireString(const Json& body, const char* key);
std::string optionalString(const Json& body, const char* key, const std::string& fallback = {});
// A string member that may be missing or null (then nothing), told apart from an empty one.
std::optional<std::string> maybeString(const Json& body, const char* key);
double requireNumber(const Json& body, const char* key);
long long requireInteger(const Json& body, const char* key);
bool requireBoolean(const Json& body, const char* key);
bool optionalBoolean(const Json& body, const char* key, bool fallback);

// A member or form part that is missing.
[[noreturn]] void rejectMissing(const char* key);

// A value that fails a rule of the endpoint.
[[noreturn]] void rejectValue(const char* key, const std::string& message);

} // namespace kestrune::server
