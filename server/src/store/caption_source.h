#pragma once

#include "store/caption_files.h"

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
// is installed. Only 11-character ids of letters, digits, - and _ (Captions::videoIdOf) may reach
// it: they become a file name and a command line's argument.
class CaptionSource {
public:
    // captionsDir: the folder of <id>.json/.vtt/.srt and <id>.title; ytdlp: the program (a path or a name on PATH).
    CaptionSource(std::string captionsDir, std::string ytdlp);

    static std::string watchUrl(const std::string& videoId);

    VideoMetadata metadata(const std::string& videoId) const;
    // The cues of the English captions; throws a Problem with a detail the learner can act on.
    std::vector<Cue> captions(const std::string& videoId) const;
    // What the captions of the video are read from now: the folder's file, its size and time of
    // change; empty when they come from yt-dlp. Captions of one revision read alike.
    std::string revision(const std::string& videoId) const;

private:
    std::optional<std::vector<Cue>> folderCaptions(const std::string& videoId) const;
    std::optional<std::string> folderTitle(const std::string& videoId) const;
    std::string ytdlp() const;

    std::string _captionsDir;
    std::string _ytdlp;
};

} // namespace kestrune::server
