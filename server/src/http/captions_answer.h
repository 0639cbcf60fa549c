#pragma once

#include "domain/captions.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kestrune::server {

// The answer of "/transcribe/youtube-captions" as JSON text: word offsets relative to the
// segment start. Written as it goes, without a document of every word in memory first (for long
// captions that document takes ten times the text's size).
std::string segmentsAnswer(const std::vector<SentenceSegment>& segments, const std::string& source);

} // namespace kestrune::server
