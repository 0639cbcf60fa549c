#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace kestrune {

// Any caught error as one line for the learner: the backend's own detail where an HTTP
// failure carries one, else the failure's message, else the error's text form.
QString describeHttpError(std::exception_ptr error);

std::optional<QString> _detailFromResponseData(const nlohmann::ordered_json& data);
std::optional<QString> _flattenDetail(const nlohmann::ordered_json* detail);

} // namespace kestrune
