#include "http/http_edge.h"
#include "http/routes.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sodium.h>

namespace kestrune::server {

namespace {

// Used with regex_match, so the whole text must be eleven characters from this set. It holds no
// slash, dot, quote or angle bracket, which is why a matching id can go unescaped into a file name
// and into the page.
const std::regex videoIdPattern("[A-Za-z0-9_-]{11}");

// The test mode's page: the same five functions around a local video the server itself
// serves, so tests play real media without the host's player script or the network.
constexpr const char* localVideoPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Segment</title>
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}#player{width:100%;height:100%}</style>
</head><body><video id="player" preload="auto" playsinline src="/test-videos/@ID@.webm"></video>
<script nonce="@NONCE@">
var VIDEO_ID = "@ID@", START_MS = @START@, END_MS = @END@;
var player = document.getElementById("player"), playerReady = false;
// wantPlay: a play was asked for and not yet stopped; started: it has begun since it was asked.
var wantPlay = false, started = false, endWatch = null;
// ended: the segment of the last play reached its end; rate: the speed of every play.
var ended = false, rate = 1;
function markReady() {
  playerReady = true;
  if (wantPlay) beginPlay();
}
player.addEventListener("loadedmetadata", markReady);
if (player.readyState >= 1) markReady();
// Begun once the video has moved on from where it was sent: "paused" turns false as soon as
// play() is asked, long before a late video shows a frame.
function noteProgress() {
  if (wantPlay && !player.paused && !player.seeking && player.currentTime * 1000 > START_MS + 30) started = true;
}
player.addEventListener("playing", noteProgress);
player.addEventListener("timeupdate", noteProgress);
// The segment ends by the video's own position, not by a clock that may have started early.
function watchEnd() {
  if (endWatch !== null) return;
  endWatch = setInterval(function () {
    noteProgress();
    if (wantPlay && !player.paused && player.currentTime * 1000 >= END_MS) {
      wantPlay = false;
      ended = true;
      player.pause();
    }
    if (!wantPlay) { clearInterval(endWatch); endWatch = null; }
  }, 20);
}
function beginPlay() {
  player.currentTime = START_MS / 1000;
  player.defaultPlaybackRate = rate;
  player.playbackRate = rate;
  var request = player.play();
  // A play cut short by a pause or a seek is asked again while it is still wanted.
  if (request && request.catch)
    request.catch(function () { setTimeout(function () { if (wantPlay && player.paused) beginPlay(); }, 100); });
  watchEnd();
}
function isReady() { return playerReady === true; }
function segmentStarted() { return started === true; }
function segmentEnded() { return ended === true; }
// The speed of the next play and of one under way; answers the speed it took.
function setPlaybackRate(value) {
  rate = Math.min(2, Math.max(0.25, Number(value) || 1));
  player.defaultPlaybackRate = rate;
  player.playbackRate = rate;
  return rate;
}
function showSegmentStartFrame() {
  if (!playerReady || wantPlay) return;
  player.currentTime = START_MS / 1000;
  player.pause();
}
function normalizeVolume() {
  if (!playerReady) return;
  player.muted = false;
  player.volume = 1;
}
function playSegment() {
  wantPlay = true;
  started = false;
  ended = false;
  // Media a hidden page put off loading is loaded now; the play follows its metadata.
  if (!playerReady) { if (player.networkState === 0 || player.readyState === 0) player.load(); return; }
  beginPlay();
}
function pauseSegment() {
  wantPlay = false;
  if (!playerReady) return;
  player.pause();
}
</script>
</body></html>
)HTML";

// <id>.webm from the folder, whole or by byte range (the video element seeks with ranges).
void addTestVideos(HttpServer& http, const std::string& dir)
{
    // The capture is wider than an id, so a badly formed name reaches the check below and answers
    // 400 instead of matching no route. The folder is captured by value because the handler
    // outlives this call.
    http.Get(R"(/test-videos/([^/]*)\.webm)", guarded([dir](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        // Must come before the file is opened: with neither dots nor slashes in the id, the path
        // names a file directly in the folder.
        if (!std::regex_match(id, videoIdPattern))
            throw Problem(ProblemKind::malformed, "That is not a YouTube video id.");
        // Binary mode keeps Windows from translating line ends inside the video data.
        std::ifstream file(std::filesystem::path(dir) / (id + ".webm"), std::ios::binary);
        if (!file)
            throw Problem(ProblemKind::notFound, "No test video " + id + ".");
        // The whole file is read and answered as a plain 200. HttpServer cuts the asked range out
        // of that body afterwards, so this handler does not look at the Range header.
        std::stringstream bytes;
        bytes << file.rdbuf();
        res.set_header("Accept-Ranges", "bytes");
        res.set_content(bytes.str(), "video/webm");
    }));
}

} // namespace

// The page the client's web view shows: one video from start_ms, driven by five script functions,
// segmentStarted() and segmentEnded(), which tell the client when a play has begun and ended,
// and setPlaybackRate().
void addEmbedPage(HttpServer& http, const std::string& testVideosDir)
{
    const bool testVideos = !testVideosDir.empty();
    if (testVideos)
        addTestVideos(http, testVideosDir);
    http.Get(R"(/youtube/embed/([^/]*))", guarded([testVideos](const httplib::Request& req, httplib::Response& res) {
        static const std::regex wholeNumber("[0-9]{1,9}");
        const std::string id = req.matches[1];
        if (!std::regex_match(id, videoIdPattern))
            throw Problem(ProblemKind::malformed, "That is not a YouTube video id.");
        const std::string start = req.get_param_value("start_ms");
        const std::string end = req.get_param_value("end_ms");
        if (!std::regex_match(start, wholeNumber) || !std::regex_match(end, wholeNumber))
            throw Problem(ProblemKind::malformed, "start_ms and end_ms must be whole numbers of milliseconds.");
        if (std::stoll(end) < std::stoll(start))
            throw Problem(ProblemKind::malformed, "end_ms must not come before start_ms.");

        // A fresh nonce lets our one inline script run and nothing else inline.
        unsigned char nonceBytes[16];
        randombytes_buf(nonceBytes, sizeof nonceBytes);
        char nonce[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(nonce, sizeof nonce, nonceBytes, sizeof nonceBytes, sodium_base64_VARIANT_ORIGINAL);

        std::string page = testVideos ? std::string(localVideoPage) : R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Segment</title>
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}#player{width:100%;height:100%}</style>
</head><body><div id="player"></div>
<script nonce="@NONCE@">
var VIDEO_ID = "@ID@", START_MS = @START@, END_MS = @END@;
var player = null, playerReady = false;
// wantPlay: a play was asked for and not yet stopped; started: it has begun since it was asked.
var wantPlay = false, started = false, endWatch = null;
// ended: the segment of the last play reached its end; rate: the speed of every play.
var ended = false, rate = 1;
function onYouTubeIframeAPIReady() {
  player = new YT.Player("player", {
    width: "100%", height: "100%", videoId: VIDEO_ID,
    playerVars: { start: Math.floor(START_MS / 1000), controls: 0, disablekb: 1, modestbranding: 1, rel: 0, playsinline: 1 },
    events: {
      onReady: function () { playerReady = true; if (wantPlay) beginPlay(); },
      onStateChange: function (event) {
        if (wantPlay && event.data === YT.PlayerState.PLAYING) started = true;
      }
    }
  });
}
// The segment ends by the video's own position, not by a clock that may have started early.
function watchEnd() {
  if (endWatch !== null) return;
  endWatch = setInterval(function () {
    if (wantPlay && player.getPlayerState() === YT.PlayerState.PLAYING && player.getCurrentTime() * 1000 >= END_MS) {
      wantPlay = false;
      ended = true;
      player.pauseVideo();
    }
    if (!wantPlay) { clearInterval(endWatch); endWatch = null; }
  }, 25);
}
function beginPlay() {
  player.setPlaybackRate(rate);
  player.seekTo(START_MS / 1000, true);
  player.playVideo();
  watchEnd();
}
function isReady() { return playerReady === true; }
function segmentStarted() { return started === true; }
function segmentEnded() { return ended === true; }
// The speed of the next play and of one under way; the host's player takes the nearest it offers.
function setPlaybackRate(value) {
  rate = Math.min(2, Math.max(0.25, Number(value) || 1));
  if (playerReady) player.setPlaybackRate(rate);
  return rate;
}
function showSegmentStartFrame() {
  if (!playerReady || wantPlay) return;
  player.seekTo(START_MS / 1000, true);
  player.pauseVideo();
}
function normalizeVolume() {
  if (!playerReady) return;
  player.unMute();
  player.setVolume(100);
}
function playSegment() {
  wantPlay = true;
  started = false;
  ended = false;
  if (!playerReady) return;
  beginPlay();
}
function pauseSegment() {
  wantPlay = false;
  if (!playerReady) return;
  player.pauseVideo();
}
</script>
<script src="https://www.youtube.com/iframe_api"></script>
</body></html>
)HTML";
        auto put = [&page](const std::string& mark, const std::string& value) {
            for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + value.size()))
                page.replace(at, mark.size(), value);
        };
        put("@NONCE@", nonce);
        put("@ID@", id);
        put("@START@", std::to_string(std::stoll(start)));
        put("@END@", std::to_string(std::stoll(end)));
        if (testVideos)
            res.set_header("Content-Security-Policy", std::string("default-src 'none'; script-src 'nonce-") + nonce +
                                                          "'; media-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; "
                                                          "form-action 'none'; frame-ancestors 'none'");
        else
            res.set_header("Content-Security-Policy",
                       std::string("default-src 'none'; script-src 'nonce-") + nonce +
                           "' https://www.youtube.com https://s.ytimg.com; frame-src https://www.youtube.com "
                           "https://www.youtube-nocookie.com; img-src https://i.ytimg.com data:; style-src 'unsafe-inline'; "
                           "connect-src https://www.youtube.com; base-uri 'none'; form-action 'none'; "
                           "frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(page, "text/html; charset=utf-8");
    }));
}

} // namespace kestrune::server
