#include "store/caption_source.h"

#include "base/problem.h"
#include "base/process_runner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstdio>
#include <sstream>

namespace kestrune::server {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives nullopt, an empty one an empty string; folderCaptions()
// relies on the difference to choose between formats.
std::optional<std::string> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A caption file, refused past largestCaptionFile before it is read.
std::optional<std::string> readCaptionFile(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > largestCaptionFile)
        throw Problem(ProblemKind::upstreamFailed, "The captions of this video are larger than " +
                                                       std::to_string(largestCaptionFile / (1024 * 1024)) +
                                                       " MB; the server reads no caption file that large.");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the learner reads; where the server could have looked goes to its log instead.
std::string noCaptionsNote(const std::string& videoId, bool ytdlpMissing = false)
{
    std::fprintf(stderr, "kestrune-server: no English captions for %s%s; a %s.vtt in the captions folder would serve it\n",
                 videoId.c_str(), ytdlpMissing ? " (yt-dlp is not installed)" : "", videoId.c_str());
    return "This video has no English captions that Kestrune can use. Try a video with English subtitles (CC).";
}

// Expects a map from language code to a list of formats. "en" and "en-US" count, "eng" does not
// because the dash belongs to the prefix, and a language with an empty list offers nothing.
bool hasEnglish(const nlohmann::json& tracks)
{
    if (!tracks.is_object())
        return false;
    for (const auto& [language, list] : tracks.items()) {
        if ((language == "en" || language.rfind("en-", 0) == 0) && list.is_array() && !list.empty())
            return true;
    }
    return false;
}

// A temporary folder that goes away with its contents.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device random;
        // create_directory() answers false for a name already there, so the loop tries another
        // random name and does not adopt a folder it did not make. An error or 16 taken names
        // leave path empty, which captions() checks.
        for (int attempt = 0; !ec && attempt < 16 && path.empty(); ++attempt) {
            const fs::path candidate = base / ("kestrune-captions-" + std::to_string(random()) + std::to_string(random()));
            if (fs::create_directory(candidate, ec) && !ec) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                path = candidate;
            }
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

} // namespace

CaptionSource::CaptionSource(std::string captionsDir, std::string ytdlp) : _captionsDir(std::move(captionsDir)), _ytdlp(std::move(ytdlp)) {}

std::string CaptionSource::watchUrl(const std::string& videoId)
{
    return "https://www.youtube.com/watch?v=" + videoId;
}

std::string CaptionSource::ytdlp() const
{
    return findProgram(_ytdlp);
}

// Uses the first line only, without trailing spaces and carriage returns. A blank first line
// counts as no title, so metadata() takes its fallback.
std::optional<std::string> CaptionSource::folderTitle(const std::string& videoId) const
{
    const auto text = readFile(fs::path(_captionsDir) / (videoId + ".title"));
    if (!text)
        return std::nullopt;
    std::string title = text->substr(0, text->find('\n'));
    while (!title.empty() && (title.back() == '\r' || title.back() == ' '))
        title.pop_back();
    return title.empty() ? std::nullopt : std::optional<std::string>(title);
}

std::optional<std::vector<Cue>> CaptionSource::folderCaptions(const std::string& videoId) const
{
    const fs::path folder(_captionsDir);
    if (const auto json = readCaptionFile(folder / (videoId + ".json"))) {
        // This server's own segment format: {"segments":[{start_ms, end_ms, text, words:[...]}]}.
        // A cue or word timed out of range, or of the wrong type, is left out.
        const auto parsed = parseCaptionJson(*json);
        std::vector<Cue> cues;
        if (parsed.is_object() && parsed.contains("segments") && parsed["segments"].is_array()) {
            for (const auto& s : parsed["segments"]) {
                if (!s.is_object())
                    continue;
                const auto start = captionTime(s, "start_ms");
                const auto end = captionTime(s, "end_ms");
                const auto text = s.find("text");
                if (!start || !end || (text != s.end() && !text->is_string()))
                    continue;
                Cue cue{*start, *end, text != s.end() ? text->get<std::string>() : std::string(), {}};
                if (s.contains("words") && s["words"].is_array()) {
                    for (const auto& w : s["words"]) {
                        if (!w.is_object())
                            continue;
                        const auto offset = captionTime(w, "offset_ms");
                        const auto duration = captionTime(w, "duration_ms");
                        const auto word = w.find("word");
                        if (!offset || !duration || (word != w.end() && !word->is_string()) ||
                            cue.startMs + *offset + *duration > latestCaptionMs)
                            continue;
                        const long long wordStart = cue.startMs + *offset;
                        cue.words.push_back({word != w.end() ? word->get<std::string>() : std::string(), wordStart, wordStart + *duration});
                    }
                }
                cues.push_back(std::move(cue));
            }
        }
        return cues;
    }
    if (const auto vtt = readCaptionFile(folder / (videoId + ".vtt")))
        return parseVtt(*vtt);
    if (const auto srt = readCaptionFile(folder / (videoId + ".srt")))
        return parseSrt(*srt);
    return std::nullopt;
}

std::string CaptionSource::revision(const std::string& videoId) const
{
    for (const char* extension : {".json", ".vtt", ".srt"}) {
        const fs::path path = fs::path(_captionsDir) / (videoId + extension);
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec)
            continue;
        const auto changed = fs::last_write_time(path, ec);
        return path.filename().string() + ":" + std::to_string(size) + ":" +
               std::to_string(ec ? 0 : static_cast<long long>(changed.time_since_epoch().count()));
    }
    return {};
}

VideoMetadata CaptionSource::metadata(const std::string& videoId) const
{
    VideoMetadata meta;
    const auto title = folderTitle(videoId);
    const auto cues = folderCaptions(videoId);
    if (cues && !cues->empty()) {
        meta.title = title.value_or("YouTube (" + videoId + ")");
        meta.captionsAvailable = true;
        return meta;
    }
    const std::string program = ytdlp();
    if (program.empty()) {
        meta.title = title.value_or("YouTube (" + videoId + ")");
        meta.captionsNote = noCaptionsNote(videoId, true);
        return meta;
    }
    const ProcessResult run = runProcess(program, {"--dump-single-json", "--skip-download", "--no-warnings", "--", watchUrl(videoId)}, 60s);
    const auto info = parseCaptionJson(run.output);
    if (!run.started || run.timedOut || run.exitCode != 0 || !info.is_object())
        throw Problem(ProblemKind::upstreamFailed, "The video's details could not be read. Check the link, or try again later.");
    meta.title = title.value_or(info.value("title", std::string("YouTube (" + videoId + ")")));
    meta.captionsAvailable = hasEnglish(info.value("subtitles", nlohmann::json::object())) ||
                             hasEnglish(info.value("automatic_captions", nlohmann::json::object()));
    if (!meta.captionsAvailable)
        meta.captionsNote = noCaptionsNote(videoId);
    return meta;
}

std::vector<Cue> CaptionSource::captions(const std::string& videoId) const
{
    if (auto cues = folderCaptions(videoId); cues && !cues->empty())
        return *cues;
    const std::string program = ytdlp();
    if (program.empty())
        throw Problem(ProblemKind::notFound, noCaptionsNote(videoId, true));
    TempFolder temp;
    if (temp.path.empty())
        throw Problem(ProblemKind::internal, "The server could not make a temporary folder.");
    const ProcessResult run = runProcess(program,
                                         {"--skip-download", "--write-subs", "--write-auto-subs", "--sub-langs", "en.*,en",
                                          "--sub-format", "json3/vtt", "--no-warnings", "-o",
                                          (temp.path / "%(id)s.%(ext)s").string(), "--", watchUrl(videoId)},
                                         120s);
    if (!run.started || run.timedOut)
        throw Problem(ProblemKind::upstreamTimeout, "Fetching the captions took too long. Try again later.");
    std::vector<fs::path> json3;
    std::vector<fs::path> vtt;
    for (const auto& entry : fs::directory_iterator(temp.path)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".json3") == 0)
            json3.push_back(entry.path());
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vtt") == 0)
            vtt.push_back(entry.path());
    }
    std::sort(json3.begin(), json3.end());
    std::sort(vtt.begin(), vtt.end());
    std::vector<Cue> cues;
    if (!json3.empty())
        cues = parseJson3(readCaptionFile(json3.front()).value_or(""));
    else if (!vtt.empty())
        cues = parseVtt(readCaptionFile(vtt.front()).value_or(""));
    if (cues.empty())
        throw Problem(ProblemKind::notFound, noCaptionsNote(videoId));
    return cues;
}

} // namespace kestrune::server
