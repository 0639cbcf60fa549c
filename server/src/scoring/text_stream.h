#pragma once

#include <cstdio>
#include <string>

namespace kestrune::server {

// A C stream that reads `text` (for C libraries that read from a FILE*); close it with fclose.
// Null when it cannot be made. Linux: in memory; Windows: a temporary file deleted on close.
std::FILE* openTextStream(const std::string& text);

} // namespace kestrune::server
