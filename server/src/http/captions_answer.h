#pragma once

#include "domain/captions.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kestrune::server {

// The answer of "/transcribe/youtube-captions": word offsets relative to the segment start.
nlohmann::ordered_json segmentsAnswer(const std::vector<SentenceSegment>& segments, const std::string& source);

} // namespace kestrune::server
