#pragma once

// Addresses fixed when the program is built, beside the backend's (build_config.h).
namespace kestrune::appconstants {

// The program's help page.
inline constexpr const char* helpPageUrl = "https://kestrune.app/help";
// The video service's thumbnail images ("/vi/<id>/hqdefault.jpg").
inline constexpr const char* youtubeThumbnailHost = "i.ytimg.com";
// The video service's watch pages ("/watch?v=<id>&t=<seconds>s").
inline constexpr const char* youtubeWatchHost = "www.youtube.com";
// The account maker's web domain, named in the account texts.
inline constexpr const char* makerWebDomain = "ondrava.app";

} // namespace kestrune::appconstants
