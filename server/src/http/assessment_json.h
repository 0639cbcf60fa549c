#pragma once

#include "scoring/assessment.h"

#include <nlohmann/json.hpp>

namespace kestrune::server {

// The "/assess" answer: scores as shown (reals with one decimal, so that 85 goes out as 85.0),
// offsets and durations as integers.
nlohmann::ordered_json assessmentJson(const Assessment& assessment);

} // namespace kestrune::server
