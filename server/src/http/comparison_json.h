#pragma once

#include "domain/take_comparison.h"

#include <nlohmann/json.hpp>

namespace kestrune::server {

// The "/compare" answer: per word both voices' timings (milliseconds from the start of each
// recording: the take's, and the speaker's span), shares and pauses; per voice its contour of
// voiced frames as [t_ms, semitones] pairs; the intonation similarity, the timing score, and the hints.
nlohmann::ordered_json comparisonJson(const TakeComparison& comparison);

} // namespace kestrune::server
