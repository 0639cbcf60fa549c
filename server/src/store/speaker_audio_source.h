#pragma once

#include "base/wav_audio.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::server {

// The audio of a span of a video, and the video's length where the fetch tells it.
struct FetchedSpan {
    Recording audio;                    // 16 kHz mono, at most the span's length
    std::optional<std::int64_t> videoMs; // the whole video's length
};

// Where a video's own soundtrack comes from: the test videos' folder (<id>.webm, cut with ffmpeg)
// or yt-dlp's section download of the span's audio alone, never the whole video, converted with
// ffmpeg. Only ids checked as Captions::videoIdOf checks them may reach it: they become a file
// name and a command line's argument, and every program runs from an argument list, no shell.
class SpeakerAudioSource {
public:
    // testVideosDir: empty unless the server runs for tests; ytdlp, ffmpeg: programs (a path or a
    // name on PATH).
    SpeakerAudioSource(std::string testVideosDir, std::string ytdlp, std::string ffmpeg);

    // The span [startMs, endMs). Throws Problem: notFound when the video's audio cannot be had,
    // upstreamTimeout when fetching it takes too long.
    FetchedSpan fetch(const std::string& videoId, std::int64_t startMs, std::int64_t endMs) const;

private:
    FetchedSpan fromTestVideo(const std::string& path, std::int64_t startMs, std::int64_t endMs) const;
    FetchedSpan fromYtDlp(const std::string& videoId, std::int64_t startMs, std::int64_t endMs) const;
    // The file's audio from startMs for at most lengthMs, as 16 kHz mono samples; absent when
    // ffmpeg cannot read it.
    std::optional<Recording> decode(const std::string& path, std::int64_t startMs, std::int64_t lengthMs) const;

    std::string _testVideosDir;
    std::string _ytdlp;
    std::string _ffmpeg;
};

// The sentence of a video whose soundtrack cannot be had.
inline constexpr const char* speakerAudioMissingDetail = "The speaker's audio is not available for this video.";

} // namespace kestrune::server
