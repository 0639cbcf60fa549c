#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace kestrune {

// A decoded JSON value shown whole: strings verbatim, reals with at least one fractional
// digit (85.0), arrays "[a, b]", objects "{key: value, ...}" in member order, null as null.
QString jsonTextForm(const nlohmann::ordered_json& value);

} // namespace kestrune
