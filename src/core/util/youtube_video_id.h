#pragma once

#include <QString>

#include <optional>

namespace kestrune {

// The video service's main web domain and its short-link domain.
inline constexpr const char* youtubeMainDomain = "youtube.com";
inline constexpr const char* youtubeShortDomain = "youtu.be";

// The 11-character id after the first "v=", short-link "/", "embed/" or "shorts/" marker.
// The host is not verified.
std::optional<QString> youtubeVideoIdFromUrl(const QString& text);

// The text names the service's main or short-link domain anywhere, any case.
bool isYoutubeUrl(const QString& text);

} // namespace kestrune
