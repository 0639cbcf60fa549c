#pragma once

// Addresses fixed when the program is built, beside the backend's (build_config.h).
namespace kestrune::appconstants {

// The video service's watch pages ("/watch?v=<id>&t=<seconds>s").
inline constexpr const char* youtubeWatchHost = "www.youtube.com";

} // namespace kestrune::appconstants
