#include "text.h"
#include "backend_server.h"

#include "request_body.h"

#include <httplib.h>

#include <cmath>
#include <ctime>
#include <regex>
#include <sodium.h>
#include <filesystem>

namespace kestrune::server {

namespace {

void answer(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    // A charset parameter keeps httplib from gzipping JSON, which Qt's client then waits on.
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void detail(httplib::Response& res, int status, const std::string& text)
{
    Json body = Json::object();
    body["detail"] = text;
    answer(res, status, body);
}

// Length in characters (code points) of UTF-8 text.
size_t characters(const std::string& s)
{
    size_t count = 0;
    for (unsigned char c : s)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Runs a handler, turning its errors into answers.
template <class Handler>
httplib::Server::Handler guarded(Handler handler)
{
    return [handler](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const ValidationError& e) {
            Json body = Json::object();
            body["detail"] = e.problems();
            answer(res, 422, body);
        } catch (const HttpError& e) {
            detail(res, e.status(), e.what());
        } catch (const std::exception&) {
            detail(res, 500, "The server failed to handle this request.");
        }
    };
}

} // namespace

BackendServer::BackendServer(ServerSettings settings, std::unique_ptr<Scorer> scorer, std::function<std::int64_t()> clock)
    : _settings(std::move(settings)), _scorer(std::move(scorer)), _http(std::make_unique<httplib::Server>())
{
    std::filesystem::create_directories(_settings.dataDir);
    _db = std::make_unique<SQLite::Database>((std::filesystem::path(_settings.dataDir) / "kestrune-server.sqlite").string(),
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    _db->exec("PRAGMA journal_mode = WAL;");
    _db->exec("PRAGMA busy_timeout = 5000;");
    // WAL with NORMAL sync: a commit survives a crash of the server, not of the machine's power.
    _db->exec("PRAGMA synchronous = NORMAL;");
    _ranking = std::make_unique<RankingStore>(*_db, _dbLock);
    if (!clock)
        clock = [] { return std::int64_t(std::time(nullptr)); };
    _accounts = std::make_unique<AccountStore>(*_db, _dbLock, std::move(clock));
    _captions = std::make_unique<CaptionSource>(_settings);
    routes();
    accountRoutes();
    embedRoute();
    contentRoutes();
}

BackendServer::~BackendServer()
{
    stop();
}

int BackendServer::bind()
{
    if (_settings.port == 0)
        return _http->bind_to_any_port(_settings.host);
    return _http->bind_to_port(_settings.host, _settings.port) ? _settings.port : -1;
}

bool BackendServer::listen()
{
    return _http->listen_after_bind();
}

void BackendServer::stop()
{
    if (_http)
        _http->stop();
}

bool BackendServer::isRunning() const
{
    return _http->is_running();
}

void BackendServer::routes()
{
    httplib::Server& http = *_http;
    http.set_payload_max_length(assessBodyLimit);
    // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
    http.set_tcp_nodelay(true);

    // Bodies over the limit of their path are refused before they are read.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const size_t limit = req.path == "/assess" ? assessBodyLimit : bodyLimit;
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            if (length.size() > 18 || std::stoull("0" + length) > limit) {
                detail(res, 413, "The request body is too large.");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Whatever httplib answers on its own (unknown path, body over the hard limit) gets a detail.
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty())
            return;
        if (res.status == 404)
            detail(res, 404, "Not found: " + req.method + " " + req.path);
        else if (res.status == 413)
            detail(res, 413, "The request body is too large.");
        else
            detail(res, res.status, "The request could not be handled.");
    });

    http.Get("/health", guarded([](const httplib::Request&, httplib::Response& res) {
        Json body = Json::object();
        body["status"] = "ok";
        answer(res, 200, body);
    }));

    http.Get("/readiness", guarded([this](const httplib::Request&, httplib::Response& res) {
        Json body = Json::object();
        const bool configured = _scorer && _scorer->configured();
        body["azure_speech_configured"] = configured;
        body["azure_speech_reachable"] = configured && _scorer->reachable();
        body["azure_speech_region"] = _scorer && !_scorer->region().empty() ? Json(_scorer->region()) : Json(nullptr);
        body["azure_speech_error"] = configured ? Json(nullptr) : Json("No scorer is configured on this server.");
        body["scorer"] = _scorer ? Json(_scorer->name()) : Json(nullptr);
        answer(res, 200, body);
    }));

    http.Post("/assess", guarded([this](const httplib::Request& req, httplib::Response& res) {
        if (!_scorer || !_scorer->configured())
            throw HttpError(503, "No scorer is configured on this server, so recordings cannot be scored yet.");
        if (!req.is_multipart_form_data())
            throw HttpError(400, "Send the recording as a multipart form with the parts reference_text, locale and audio.");
        if (!req.has_file("reference_text"))
            rejectMissing("reference_text");
        if (!req.has_file("audio"))
            rejectMissing("audio");
        const std::string locale = req.has_file("locale") ? trim(req.get_file_value("locale").content) : "en-US";
        if (locale != "en-US")
            rejectValue("locale", "Only en-US speech is scored.");
        const Recording recording = readWav(req.get_file_value("audio").content);
        const std::string reference = req.get_file_value("reference_text").content;
        if (referenceWords(reference).empty())
            rejectValue("reference_text", "The reference text is empty: there is nothing to score the recording against.");
        answer(res, 200, assessmentJson(_scorer->assess(recording, reference)));
    }));

    http.Post("/ranking/submit", guarded([this](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > bodyLimit)
            throw HttpError(413, "The request body is too large.");
        const Json body = parseObjectBody(req.body);
        RankingSubmit s;
        s.episodeKey = requireString(body, "episode_key");
        s.entry.clientId = requireString(body, "client_id");
        s.entry.displayName = trim(requireString(body, "display_name"));
        s.entry.score = requireNumber(body, "score");
        s.entry.attempts = requireInteger(body, "attempts");
        s.entry.isGuest = optionalBoolean(body, "is_guest", true);
        s.episodeTitle = optionalString(body, "episode_title");
        if (characters(s.episodeKey) < 1 || characters(s.episodeKey) > 200)
            rejectValue("episode_key", "The episode key must have 1 to 200 characters.");
        if (s.entry.clientId.empty() || characters(s.entry.clientId) > 100)
            rejectValue("client_id", "The client id must have 1 to 100 characters.");
        if (characters(s.entry.displayName) < 1 || characters(s.entry.displayName) > 40)
            rejectValue("display_name", "The display name must have 1 to 40 characters.");
        if (!std::isfinite(s.entry.score) || s.entry.score < 0 || s.entry.score > 100)
            rejectValue("score", "The score must be a number from 0 to 100.");
        if (s.entry.attempts < 0)
            rejectValue("attempts", "The number of attempts cannot be negative.");
        if (characters(s.episodeTitle) > 300)
            rejectValue("episode_title", "The episode title must have at most 300 characters.");
        _ranking->submit(s);
        Json answerBody = Json::object();
        answerBody["ok"] = true;
        answer(res, 200, answerBody);
    }));

    http.Get("/ranking", guarded([this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("episode_key"))
            throw HttpError(400, "The query parameter episode_key is required.");
        const std::string key = req.get_param_value("episode_key");
        if (characters(key) < 1 || characters(key) > 200)
            throw HttpError(400, "The episode key must have 1 to 200 characters.");
        Json entries = Json::array();
        for (const RankingRow& row : _ranking->board(key)) {
            Json entry = Json::object();
            entry["client_id"] = row.clientId;
            entry["display_name"] = row.displayName;
            entry["score"] = row.score;
            entry["attempts"] = row.attempts;
            entry["is_guest"] = row.isGuest;
            entries.push_back(std::move(entry));
        }
        Json body = Json::object();
        body["episode_key"] = key;
        body["entries"] = std::move(entries);
        answer(res, 200, body);
    }));
}

namespace {

Json userJson(const Account& account)
{
    Json user = Json::object();
    user["user_id"] = account.userId;
    user["email"] = account.email;
    user["username"] = account.username;
    user["email_verified"] = account.emailVerified;
    return user;
}

std::string bearerToken(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return header.substr(prefix.size());
}

const char* noEmailNote = "This server sends no e-mail: your account is active at once.";

} // namespace

void BackendServer::accountRoutes()
{
    httplib::Server& http = *_http;
    auto sessionAnswer = [](httplib::Response& res, const Session& session, const std::string& message) {
        Json body = Json::object();
        body["user"] = userJson(session.account);
        body["session_token"] = session.token;
        body["message"] = message;
        body["email_sent"] = false;
        answer(res, 200, body);
    };

    http.Post("/auth/register", guarded([this, sessionAnswer](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string email = trim(requireString(body, "email"));
        const std::string username = trim(requireString(body, "username"));
        const std::string password = requireString(body, "password");
        try {
            const Session session = _accounts->registerAccount(email, username, password);
            sessionAnswer(res, session, std::string("Welcome! ") + noEmailNote);
        } catch (const std::invalid_argument& e) {
            const std::string field = e.what();
            if (field == "email")
                rejectValue("email", "Enter an e-mail address with an @.");
            if (field == "username")
                rejectValue("username", "A username has 3 to 32 letters, digits or underscores.");
            rejectValue("password", "A password has at least 8 characters.");
        } catch (const std::logic_error& e) {
            throw HttpError(409, std::string(e.what()) == "email" ? "An account with this e-mail already exists."
                                                                  : "This username is taken. Pick another one.");
        }
    }));

    http.Post("/auth/login", guarded([this, sessionAnswer](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        const std::string login = trim(requireString(body, "login"));
        const std::string password = requireString(body, "password");
        Session session;
        switch (_accounts->login(login, password, session)) {
        case AccountStore::LoginOutcome::limited:
            throw HttpError(429, "Too many failed sign-ins for this account. Wait 15 minutes and try again.");
        case AccountStore::LoginOutcome::wrong:
            throw HttpError(401, "Wrong e-mail, username or password.");
        case AccountStore::LoginOutcome::ok:
            sessionAnswer(res, session, "Signed in.");
        }
    }));

    http.Get("/auth/me", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const auto account = _accounts->accountForToken(bearerToken(req));
        if (!account)
            throw HttpError(401, "Your session has ended. Sign in again.");
        Json body = Json::object();
        body["user"] = userJson(*account);
        answer(res, 200, body);
    }));

    http.Post("/auth/logout", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::string token = bearerToken(req);
        if (!token.empty())
            _accounts->revoke(token);
        Json body = Json::object();
        body["ok"] = true;
        answer(res, 200, body);
    }));

    http.Post("/auth/resend-confirmation", guarded([](const httplib::Request& req, httplib::Response& res) {
        const Json body = parseObjectBody(req.body);
        requireString(body, "email");
        Json answerBody = Json::object();
        answerBody["message"] = std::string("If that account exists, it is ready to use. ") + noEmailNote;
        answer(res, 200, answerBody);
    }));
}

void BackendServer::embedRoute()
{
    _http->Get(R"(/youtube/embed/([^/]*))", guarded([](const httplib::Request& req, httplib::Response& res) {
        static const std::regex videoId("[A-Za-z0-9_-]{11}");
        static const std::regex wholeNumber("[0-9]{1,9}");
        const std::string id = req.matches[1];
        if (!std::regex_match(id, videoId))
            throw HttpError(400, "That is not a YouTube video id.");
        const std::string start = req.get_param_value("start_ms");
        const std::string end = req.get_param_value("end_ms");
        if (!std::regex_match(start, wholeNumber) || !std::regex_match(end, wholeNumber))
            throw HttpError(400, "start_ms and end_ms must be whole numbers of milliseconds.");

        // A fresh nonce lets our one inline script run and nothing else inline.
        unsigned char nonceBytes[16];
        randombytes_buf(nonceBytes, sizeof nonceBytes);
        char nonce[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(nonce, sizeof nonce, nonceBytes, sizeof nonceBytes, sodium_base64_VARIANT_ORIGINAL);

        std::string page = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Segment</title>
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}#player{width:100%;height:100%}</style>
</head><body><div id="player"></div>
<script nonce="@NONCE@">
var VIDEO_ID = "@ID@", START_MS = @START@, END_MS = @END@;
var player = null, playerReady = false;
function onYouTubeIframeAPIReady() {
  player = new YT.Player("player", {
    width: "100%", height: "100%", videoId: VIDEO_ID,
    playerVars: { start: Math.floor(START_MS / 1000), controls: 0, disablekb: 1, modestbranding: 1, rel: 0, playsinline: 1 },
    events: { onReady: function () { playerReady = true; } }
  });
}
function isReady() { return playerReady === true; }
function showSegmentStartFrame() {
  if (!playerReady) return;
  player.seekTo(START_MS / 1000, true);
  player.pauseVideo();
}
function normalizeVolume() {
  if (!playerReady) return;
  player.unMute();
  player.setVolume(100);
}
function playSegment() {
  if (!playerReady) return;
  player.seekTo(START_MS / 1000, true);
  player.playVideo();
}
function pauseSegment() {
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
        res.set_header("Content-Security-Policy",
                       std::string("default-src 'none'; script-src 'nonce-") + nonce +
                           "' https://www.youtube.com https://s.ytimg.com; frame-src https://www.youtube.com "
                           "https://www.youtube-nocookie.com; img-src https://i.ytimg.com data:; style-src 'unsafe-inline'; "
                           "connect-src https://www.youtube.com; base-uri 'none'; form-action 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(page, "text/html; charset=utf-8");
    }));
}

void BackendServer::contentRoutes()
{
    auto videoIdOf = [](const Json& body) {
        const std::string url = trim(requireString(body, "url"));
        const auto id = CaptionSource::videoIdFromUrl(url);
        if (!id)
            rejectValue("url", "This is not a YouTube video link.");
        return *id;
    };

    _http->Post("/youtube/metadata", guarded([this, videoIdOf](const httplib::Request& req, httplib::Response& res) {
        const std::string id = videoIdOf(parseObjectBody(req.body));
        const VideoMetadata meta = _captions->metadata(id);
        Json body = Json::object();
        body["title"] = meta.title;
        body["captions_available"] = meta.captionsAvailable;
        body["captions_note"] = meta.captionsNote;
        body["video_id"] = id;
        body["url"] = CaptionSource::watchUrl(id);
        answer(res, 200, body);
    }));

    _http->Post("/transcribe/youtube-captions", guarded([this, videoIdOf](const httplib::Request& req, httplib::Response& res) {
        const std::string id = videoIdOf(parseObjectBody(req.body));
        const auto segments = mergeIntoSentences(timedWords(_captions->captions(id)));
        if (segments.empty())
            throw HttpError(404, "The captions of this video hold no words to practise.");
        answer(res, 200, segmentsAnswer(segments, "youtube_captions"));
    }));
}

} // namespace kestrune::server
