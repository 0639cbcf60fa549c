/*
 * Reads typed members out of decoded JSON objects for the record types. The readers look a member
 * up through member(), which folds missing and null into one case, then check its JSON type before
 * converting, and report a mismatch through wrongType(). Call requireObject() on a whole answer
 * first: lookups in a non-object find nothing, so an array would otherwise read as a record full
 * of defaults.
 */
#include "data/api/json_reading.h"

#include <cmath>
#include <limits>

namespace kestrune::json_read {

namespace {
// Declared noreturn so that integer() may end in this call without a return value.
[[noreturn]] void wrongType(const char* key, const char* expected, const Json& found)
{
    throw JsonReadError(std::string("The member \"") + key + "\" must be " + expected + ", found " + found.dump() + ".");
}

// The pointer leads into the object and is valid only as long as that object is alive and
// unchanged.
const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}
} // namespace

const Json& requireObject(const Json& value, const char* what)
{
    if (!value.is_object())
        throw JsonReadError(std::string("The answer of ") + what + " must be a JSON object, found " + value.type_name() + ".");
    return value;
}

QString text(const Json& object, const char* key, const QString& fallback)
{
    // The fallback replaces a missing or null member; an empty string is a value and stays.
    return textOrAbsent(object, key).value_or(fallback);
}

std::optional<QString> textOrAbsent(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a string or null", *value);
    return QString::fromStdString(value->get<std::string>());
}

double real(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return 0.0;
    // Whole numbers pass too: 87 reads as 87.0.
    if (!value->is_number())
        wrongType(key, "a number or null", *value);
    return value->get<double>();
}

qint64 integer(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return 0;
    // Tested first because is_number_integer() is also true for unsigned values, and one above the
    // signed maximum would wrap to a negative number there.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            wrongType(key, "a number within 64-bit range", *value);
        return qint64(u);
    }
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        // The bounds sit just inside the qint64 range, as converting a double beyond it is
        // undefined. Written as a negation so that NaN fails too. Before this, 2.9 became 2 and
        // -2.9 became -2.
        if (!(d >= -9.2e18 && d <= 9.2e18))
            wrongType(key, "a number within 64-bit range", *value);
        return qint64(d);
    }
    wrongType(key, "a number or null", *value);
}

std::optional<qint64> integerOrAbsent(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    // 120.0 is stored as a float and refused here, whereas integer() reads it as 120.
    if (!value->is_number_integer() || value->is_number_float())
        wrongType(key, "an integer or null", *value);
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        wrongType(key, "an integer within 64-bit range", *value);
    return value->get<qint64>();
}

bool boolean(const Json& object, const char* key, bool fallback)
{
    return booleanOrAbsent(object, key).value_or(fallback);
}

std::optional<bool> booleanOrAbsent(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "true, false or null", *value);
    return value->get<bool>();
}

void checkTextOrNull(const Json& object, const char* key)
{
    // The value is dropped; the call matters for the exception it throws on a wrong type.
    textOrAbsent(object, key);
}

void checkBooleanOrNull(const Json& object, const char* key)
{
    booleanOrAbsent(object, key);
}

} // namespace kestrune::json_read
