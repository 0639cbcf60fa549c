#pragma once

#include "captions.h"
#include "settings.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

struct VideoMetadata {
    std::string title;
    bool captionsAvailable = false;
    std::string captionsNote;
};

// Titles and captions of videos, from the captions folder first and then from yt-dlp when it
// is installed. Only validated 11-character ids reach a file name or a command line.
class CaptionSource {
public:
    explicit CaptionSource(ServerSettings settings);

    static std::optional<std::string> videoIdFromUrl(const std::string& url);
    static std::string watchUrl(const std::string& videoId);

    VideoMetadata metadata(const std::string& videoId) const;
    // The cues of the English captions; throws a Problem with a detail the learner can act on.
    std::vector<Cue> captions(const std::string& videoId) const;

private:
    std::optional<std::vector<Cue>> folderCaptions(const std::string& videoId) const;
    std::optional<std::string> folderTitle(const std::string& videoId) const;
    std::string ytdlp() const;

    ServerSettings _settings;
};

} // namespace kestrune::server
