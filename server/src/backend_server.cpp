#include "backend_server.h"

#include "http_edge.h"
#include "routes.h"

#include <httplib.h>

#include <ctime>
#include <filesystem>

namespace kestrune::server {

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
    edge();
    addHealthRoutes(*_http, _scorer.get());
    addAssessmentRoutes(*_http, _scorer.get());
    addRankingRoutes(*_http, *_ranking);
    addAccountRoutes(*_http, *_accounts);
    addEmbedPage(*_http);
    addContentRoutes(*_http, *_captions);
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

void BackendServer::edge()
{
    httplib::Server& http = *_http;
    http.set_payload_max_length(assessBodyLimit);
    // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
    http.set_tcp_nodelay(true);

    // Bodies over the limit of their path are refused before they are read.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            if (length.size() > 18 || std::stoull("0" + length) > bodyLimitFor(req.path)) {
                answerProblem(res, bodyTooLarge());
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
            answerProblem(res, Problem(ProblemKind::notFound, "Not found: " + req.method + " " + req.path));
        else if (res.status == 413)
            answerProblem(res, bodyTooLarge());
        else
            answer(res, res.status, Json{{"detail", "The request could not be handled."}});
    });
}

} // namespace kestrune::server
