#include "store/speaker_audio_source.h"

#include "base/problem.h"
#include "base/process_runner.h"
#include "store/caption_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

namespace kestrune::server {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder of the server's own for one download, removed with everything in it.
struct DownloadFolder {
    fs::path path;
    DownloadFolder()
    {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; !ec && attempt < 16 && path.empty(); ++attempt) {
            const fs::path candidate = base / ("kestrune-speaker-" + std::to_string(random()) + std::to_string(random()));
            if (fs::create_directory(candidate, ec) && !ec) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                path = candidate;
            }
        }
    }
    ~DownloadFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

std::string seconds(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

// A length in seconds as a program prints it ("212", "212.46"); absent for anything else.
std::optional<std::int64_t> millisecondsOf(const std::string& text)
{
    std::istringstream in(text);
    double value = 0;
    if (!(in >> value) || !std::isfinite(value) || value <= 0 || value > 1e7)
        return std::nullopt;
    return std::int64_t(std::llround(value * 1000));
}

[[noreturn]] void missing()
{
    throw Problem(ProblemKind::notFound, speakerAudioMissingDetail);
}

} // namespace

SpeakerAudioSource::SpeakerAudioSource(std::string testVideosDir, std::string ytdlp, std::string ffmpeg)
    : _testVideosDir(std::move(testVideosDir)), _ytdlp(std::move(ytdlp)), _ffmpeg(std::move(ffmpeg))
{
}

FetchedSpan SpeakerAudioSource::fetch(const std::string& videoId, std::int64_t startMs, std::int64_t endMs) const
{
    if (!_testVideosDir.empty()) {
        const fs::path video = fs::path(_testVideosDir) / (videoId + ".webm");
        std::error_code ec;
        if (fs::is_regular_file(video, ec))
            return fromTestVideo(video.string(), startMs, endMs);
    }
    return fromYtDlp(videoId, startMs, endMs);
}

std::optional<Recording> SpeakerAudioSource::decode(const std::string& path, std::int64_t startMs, std::int64_t lengthMs) const
{
    const std::string ffmpeg = findProgram(_ffmpeg);
    if (ffmpeg.empty())
        return std::nullopt;
    // Seeking before the input decodes from the nearest key frame and drops what lies before the
    // start, so the cut is exact; the output is raw samples on the standard output.
    const ProcessResult run = runProcess(ffmpeg,
                                         {"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", seconds(startMs), "-t", seconds(lengthMs),
                                          "-i", path, "-vn", "-ac", "1", "-ar", std::to_string(Recording::sampleRate), "-c:a", "pcm_s16le",
                                          "-f", "s16le", "pipe:1"},
                                         60s);
    if (run.timedOut)
        throw Problem(ProblemKind::upstreamTimeout, "Cutting the speaker's audio took too long. Try again later.");
    if (!run.started || run.exitCode != 0)
        return std::nullopt;
    Recording audio;
    const size_t most = size_t(lengthMs) * Recording::sampleRate / 1000;
    audio.samples.resize(std::min(run.output.size() / 2, most));
    for (size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = std::int16_t(std::uint16_t(std::uint8_t(run.output[2 * i])) | std::uint16_t(std::uint8_t(run.output[2 * i + 1])) << 8);
    // A codec's frames and its delay at the start leave a few milliseconds out: the span keeps
    // its length, so that times in it are the video's.
    if (!audio.samples.empty() && most - audio.samples.size() <= size_t(Recording::sampleRate) / 10)
        audio.samples.resize(most, 0);
    return audio;
}

FetchedSpan SpeakerAudioSource::fromTestVideo(const std::string& path, std::int64_t startMs, std::int64_t endMs) const
{
    FetchedSpan span;
    const std::string ffprobe = findProgram("ffprobe");
    if (!ffprobe.empty()) {
        const ProcessResult probe =
            runProcess(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path}, 30s);
        if (probe.started && !probe.timedOut && probe.exitCode == 0)
            span.videoMs = millisecondsOf(probe.output);
    }
    // A span past the end is the caller's to refuse: nothing is cut for it.
    if (span.videoMs && startMs >= *span.videoMs)
        return span;
    auto audio = decode(path, startMs, endMs - startMs);
    if (!audio)
        missing();
    span.audio = std::move(*audio);
    return span;
}

FetchedSpan SpeakerAudioSource::fromYtDlp(const std::string& videoId, std::int64_t startMs, std::int64_t endMs) const
{
    const std::string program = findProgram(_ytdlp);
    if (program.empty())
        missing();
    DownloadFolder folder;
    if (folder.path.empty())
        throw Problem(ProblemKind::internal, "The server could not make a temporary folder.");
    // The section download: only the span's audio is fetched, in the smallest audio-only format,
    // never the whole video. The video's length is printed once its details are read.
    const ProcessResult run = runProcess(program,
                                         {"--no-playlist", "--no-warnings", "--no-progress", "-f", "bestaudio[abr<=96]/bestaudio",
                                          "--download-sections", "*" + seconds(startMs) + "-" + seconds(endMs), "--no-simulate", "--print",
                                          "%(duration)s", "-o", (folder.path / "span.%(ext)s").string(), "--", CaptionSource::watchUrl(videoId)},
                                         120s);
    if (!run.started)
        missing();
    if (run.timedOut)
        throw Problem(ProblemKind::upstreamTimeout, "Fetching the speaker's audio took too long. Try again later.");
    FetchedSpan span;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (auto ms = millisecondsOf(line)) {
            span.videoMs = ms;
            break;
        }
    if (span.videoMs && startMs >= *span.videoMs)
        return span;
    if (run.exitCode != 0)
        missing();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder.path))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("span.", 0) == 0 && entry.path().extension() != ".part")
            files.push_back(entry.path());
    if (files.empty())
        missing();
    std::sort(files.begin(), files.end());
    // The section starts at the span's start; cut its length again, whatever the download held.
    auto audio = decode(files.front().string(), 0, endMs - startMs);
    if (!audio || audio->samples.empty())
        missing();
    span.audio = std::move(*audio);
    return span;
}

} // namespace kestrune::server
