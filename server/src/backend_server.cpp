#include "backend_server.h"

#include "request_body.h"

#include <httplib.h>

#include <cmath>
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

std::string trimmed(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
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

BackendServer::BackendServer(ServerSettings settings, std::unique_ptr<Scorer> scorer)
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
    routes();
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

    http.Post("/assess", guarded([this](const httplib::Request&, httplib::Response& res) {
        if (!_scorer || !_scorer->configured())
            throw HttpError(503, "No scorer is configured on this server, so recordings cannot be scored yet.");
        throw HttpError(501, "Scoring is not available in this build of the server.");
        (void)res;
    }));

    http.Post("/ranking/submit", guarded([this](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > bodyLimit)
            throw HttpError(413, "The request body is too large.");
        const Json body = parseObjectBody(req.body);
        RankingSubmit s;
        s.episodeKey = requireString(body, "episode_key");
        s.entry.clientId = requireString(body, "client_id");
        s.entry.displayName = trimmed(requireString(body, "display_name"));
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

} // namespace kestrune::server
