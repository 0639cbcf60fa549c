#include "http/request_body.h"

#include "base/text.h"

namespace kestrune::server {

namespace {
// Callers use the member pointer right after a null check that ends here, so this must not return.
[[noreturn]] void fail(const char* key, const std::string& msg, const std::string& type)
{
    throw Problem::field(key, msg, type);
}

// The pointer leads into body and is good only while body lives unchanged. A member set to null
// still gives a non-null pointer, hence the second check in the callers.
const Json* member(const Json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}
} // namespace

Json parseObjectBody(const std::string& body)
{
    // Told before parsing: a value that nests deeper is copied and destroyed by recursion.
    if (!jsonNestedWithin(body, deepestBodyJson))
        throw Problem(ProblemKind::malformed, "The request body nests arrays or objects more than " + std::to_string(deepestBodyJson) +
                                                  " levels deep.");
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        throw Problem::body("The request body is not valid JSON.", "json_invalid");
    if (!parsed.is_object())
        throw Problem::body("The request body must be a JSON object.", "model_type");
    return parsed;
}

std::string requireString(const Json& body, const char* key)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        fail(key, "Field required", "missing");
    if (!value->is_string())
        fail(key, "Input should be a valid string", "string_type");
    return value->get<std::string>();
}

// The fallback covers only a missing or null member; one of another type is still refused.
std::string optionalString(const Json& body, const char* key, const std::string& fallback)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        return fallback;
    if (!value->is_string())
        fail(key, "Input should be a valid string", "string_type");
    return value->get<std::string>();
}

std::optional<std::string> maybeString(const Json& body, const char* key)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        fail(key, "Input should be a valid string", "string_type");
    return value->get<std::string>();
}

double requireNumber(const Json& body, const char* key)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        fail(key, "Field required", "missing");
    // Integers pass too, so 3 is read as 3.0, but the string "3" is refused.
    if (!value->is_number())
        fail(key, "Input should be a valid number", "float_type");
    return value->get<double>();
}

long long requireInteger(const Json& body, const char* key)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        fail(key, "Field required", "missing");
    // A float with no fraction counts as an integer: 3.0 gives 3, while 3.5 differs from its
    // truncated 3 and is refused by the next check.
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (d == static_cast<double>(static_cast<long long>(d)))
            return static_cast<long long>(d);
    }
    if (!value->is_number_integer())
        fail(key, "Input should be a valid integer", "int_type");
    // Integers above the signed maximum are stored as unsigned; 9223372036854775808 would turn
    // negative in the conversion below.
    if (value->is_number_unsigned() && value->get<unsigned long long>() > 9223372036854775807ULL)
        fail(key, "Input should be a valid integer", "int_type");
    return value->get<long long>();
}

bool requireBoolean(const Json& body, const char* key)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        fail(key, "Field required", "missing");
    // No conversion is tried: 0, 1 and "true" are refused.
    if (!value->is_boolean())
        fail(key, "Input should be a valid boolean", "bool_type");
    return value->get<bool>();
}

bool optionalBoolean(const Json& body, const char* key, bool fallback)
{
    const Json* value = member(body, key);
    if (!value || value->is_null())
        return fallback;
    if (!value->is_boolean())
        fail(key, "Input should be a valid boolean", "bool_type");
    return value->get<bool>();
}

void rejectMissing(const char* key)
{
    fail(key, "Field required", "missing");
}

void rejectValue(const char* key, const std::string& message)
{
    fail(key, message, "value_error");
}

} // namespace kestrune::server
