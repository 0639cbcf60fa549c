#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace kestrune {

// A decoded answer that does not fit its record. The whole reading, and the call, fails.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reading rules of the backend's records. Each takes the object and a member name;
// null or missing gives the default, any other wrong type throws JsonReadError.
namespace json_read {

using Json = nlohmann::ordered_json;

const Json& requireObject(const Json& value, const char* what);
QString text(const Json& object, const char* key, const QString& fallback = QString());
std::optional<QString> textOrAbsent(const Json& object, const char* key);
double real(const Json& object, const char* key);
qint64 integer(const Json& object, const char* key);             // reals truncate toward zero
std::optional<qint64> integerOrAbsent(const Json& object, const char* key); // refuses 120.0
bool boolean(const Json& object, const char* key, bool fallback);
std::optional<bool> booleanOrAbsent(const Json& object, const char* key);
// Read, not kept: only the type is checked.
void checkTextOrNull(const Json& object, const char* key);
void checkBooleanOrNull(const Json& object, const char* key);

// Each element must be an object; null or missing gives an empty list.
template <class R>
QList<R> list(const Json& object, const char* key)
{
    QList<R> out;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw JsonReadError(std::string("The member \"") + key + "\" must be a list, found " + it->type_name() + ".");
    for (const auto& element : *it) {
        if (!element.is_object())
            throw JsonReadError(std::string("Each element of \"") + key + "\" must be an object, found " + element.type_name() + ".");
        out.append(R::fromJson(element));
    }
    return out;
}

} // namespace json_read
} // namespace kestrune
