/*
 * Renders a decoded JSON value as readable text by switching on its type and recursing into arrays
 * and objects. The result is meant for reading, not parsing: strings lose their quotes and escapes
 * at every depth.
 */
#include "core/util/json_text.h"

#include <QStringList>

namespace kestrune {

QString jsonTextForm(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    // An empty array gives "[]", and ["a", [1, null]] gives "[a, [1, null]]".
    case nlohmann::ordered_json::value_t::array: {
        QStringList parts;
        for (const auto& element : value)
            parts << jsonTextForm(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case nlohmann::ordered_json::value_t::object: {
        QStringList parts;
        for (const auto& [key, member] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + jsonTextForm(member);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    // A discarded value is the result of a failed non-throwing parse; it has no JSON spelling, so
    // it becomes empty text.
    case nlohmann::ordered_json::value_t::discarded:
        return QString();
    default:
        // Numbers, booleans and null: the JSON spelling is the shortest form (reals keep ".0").
        return QString::fromStdString(value.dump());
    }
}

} // namespace kestrune
