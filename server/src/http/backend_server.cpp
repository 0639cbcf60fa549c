#include "http/backend_server.h"

#include "http/http_edge.h"
#include "http/hub_client.h"
#include "http/http_server.h"
#include "http/routes.h"
#include "store/data_files.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace kestrune::server {

namespace {

// Downloads of the speaker's audio at once (each a yt-dlp and an ffmpeg), and how many may wait.
constexpr size_t speakerFetchSlots = 2;
constexpr size_t speakerFetchQueue = 8;

} // namespace

BackendServer::BackendServer(ServerSettings settings, std::unique_ptr<Scorer> scorer, std::function<std::int64_t()> clock)
    : _settings(std::move(settings)), _scorer(std::move(scorer))
{
    _storage = openStorage(_settings.databaseUrl, _settings.dataDir);
    // Servers that share a database count failed sign-ins under one key, which each of them
    // is given: a key made at random in one server's data folder would be that server's alone.
    if (_storage->shared() && _settings.loginKey.empty())
        throw std::invalid_argument("KESTRUNE_LOGIN_KEY must be set (64 hex digits, the same for every server) when KESTRUNE_DATABASE_URL names a"
                                    " database that servers share");
    const std::string loginKey = loginRecordKey(_settings.loginKey, _settings.dataDir);
    _storage->agreeOnLoginKey(loginKeyCheck(loginKey));
    _ranking = std::make_unique<Ranking>(_storage->ranking(), _storage->accounts());
    if (!clock)
        clock = [] { return std::int64_t(std::time(nullptr)); };
    AccountLimits accountLimits;
    accountLimits.hashSlots = _settings.hashSlots;
    accountLimits.hashQueue = _settings.hashQueue;
    accountLimits.registrationsPerHour = int(_settings.registrationsPerHour);
    _accounts = std::make_unique<Accounts>(_storage->accounts(), *_ranking, std::move(clock), loginKey, accountLimits);
    _captionSource = std::make_unique<CaptionSource>(_settings.captionsDir, _settings.ytdlp);
    _captions = std::make_unique<Captions>(*_captionSource);
    const size_t slots = _settings.scoringSlots ? _settings.scoringSlots : std::max(1u, std::thread::hardware_concurrency());
    _scoring = std::make_unique<ScoringGate>(slots, _settings.scoringQueue ? _settings.scoringQueue : slots);
    _assessor = std::make_unique<Assessor>(_scorer.get(), *_scoring);
    // The speaker's audio and the comparisons take turns at gates of their own: however many
    // wait there, no recording waits longer for a scoring turn.
    if (_settings.speakerAudio)
        _speakerSource = std::make_unique<SpeakerAudioSource>(_settings.testVideosDir, _settings.ytdlp, _settings.ffmpeg);
    _speakerFetches = std::make_unique<ScoringGate>(speakerFetchSlots, speakerFetchQueue, std::chrono::seconds(30),
                                                    "The server is fetching as much of the speaker's audio as it can. Try again in a few seconds.");
    _speakerAudio = std::make_unique<SpeakerAudio>(_speakerSource.get(), _settings.speakerAudioCacheMb * 1024 * 1024, *_speakerFetches);
    _comparing = std::make_unique<ScoringGate>(_settings.compareSlots, _settings.compareQueue, std::chrono::seconds(30),
                                               "The server is comparing as many takes as it can. Try again in a few seconds.");
    // Each comparison aligns both voices at once.
    _comparer = std::make_unique<TakeComparer>(_settings.speechModelDir.empty() ? defaultModelDir() : _settings.speechModelDir,
                                               2 * _settings.compareSlots, *_speakerAudio, *_comparing);
    ConnectionLimits limits;
    limits.maxBodyBytes = 2 * assessBodyLimit + 1024 * 1024;
    // Waiting for a scoring turn holds a worker; the others stay free for everything else, and
    // the reserved ones (no body) are among them. Comparisons and the speaker's downloads hold
    // one each at most too, beside those.
    const size_t speakerWork = _settings.compareSlots + _settings.compareQueue + speakerFetchSlots + speakerFetchQueue;
    limits.workers = std::max<size_t>(limits.workers, 2 * (slots + (_settings.scoringQueue ? _settings.scoringQueue : slots)) + speakerWork +
                                                          limits.reservedWorkers);
    limits.bodyDeadline = std::chrono::milliseconds(_settings.bodyDeadlineMs);
    _http = std::make_unique<HttpServer>(limits);
    // The pronunciation model is wanted from the start: it is fetched in the background (or
    // checked in the learner's own folder) while the scorer answers without it.
    if (!_settings.modelOff) {
        ModelFiles::Options model;
        model.model = _settings.model;
        model.hubUrl = _settings.modelHub;
        model.download = _settings.modelDir.empty();
        model.folder = model.download ? ModelFiles::folderUnder(_settings.dataDir, _settings.model) : _settings.modelDir;
        model.firstRetry = _settings.modelFirstRetry;
        model.connect = [] { return makeHubConnection(); };
        // One line in the log for each change of state (not for each piece that comes in).
        model.progress = [last = std::string()](const ModelStatus& status) mutable {
            const std::string line = status.state == ModelStatus::State::failed ? status.problem
                                     : status.state == ModelStatus::State::ready ? "the pronunciation model " + status.model + " is ready in " + status.folder
                                     : status.state == ModelStatus::State::downloading ? "downloading the pronunciation model " + status.model
                                                                                       : std::string();
            if (line.empty() || line == last)
                return;
            last = line;
            std::fprintf(stderr, "kestrune-server: %s\n", line.c_str());
        };
        _model = std::make_unique<ModelFiles>(std::move(model));
        _model->start();
    }
    edge();
    addHealthRoutes(*_http, _scorer.get(), [this] { return modelStatus(); });
    addAssessmentRoutes(*_http, *_assessor);
    addRankingRoutes(*_http, *_ranking, *_accounts);
    addAccountRoutes(*_http, *_accounts);
    addEmbedPage(*_http, _settings.testVideosDir);
    addContentRoutes(*_http, *_captions);
    addSpeakerRoutes(*_http, *_speakerAudio, *_comparer);
}

BackendServer::~BackendServer()
{
    stop();
}

int BackendServer::bind()
{
    return _http->bind(_settings.host, _settings.port);
}

bool BackendServer::listen()
{
    // A stop that came before listening began ends it at once.
    return _stopRequested ? true : _http->listen();
}

bool BackendServer::stop()
{
    _stopRequested = true;
    if (!_http)
        return false;
    // HttpServer::stop() only raises a flag the event loop reads, also before listening has
    // begun, so any number of callers (a signal beside the standard input's watcher) may call it.
    _http->stop();
    return true;
}

bool BackendServer::isRunning() const
{
    return _http->isRunning();
}

std::string BackendServer::storageDescription() const
{
    return _storage->description();
}

ModelStatus BackendServer::modelStatus() const
{
    return _model ? _model->status() : ModelStatus{};
}

void BackendServer::edge()
{
    HttpServer& http = *_http;
    // Bodies are read up to their path's limit, whatever their framing.
    http.setBodyLimit(bodyLimitFor);
    http.setTrustedProxies(_settings.trustedProxies);

    // What no route takes is refused before its body is read.
    std::vector<std::string> names = _settings.allowedHosts;
    names.push_back(_settings.host);
    http.setAdmission([hosts = HostNames(names)](const httplib::Request& req, httplib::Response& res) {
        try {
            admit(req, hosts);
        } catch (const Problem& p) {
            answerProblem(res, p);
            return true;
        }
        return false;
    });
    // Whatever the server answers on its own (unknown path, body over the limit) gets a detail.
    http.setErrorHandler([](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404)
            answerProblem(res, Problem(ProblemKind::notFound, "Not found: " + req.method + " " + req.path));
        else if (res.status == 413)
            answerProblem(res, bodyTooLarge());
        else if (res.status == 408)
            answerProblem(res, Problem(ProblemKind::tooSlow, "The request body did not arrive in time. Try again."));
        else
            answer(res, res.status, Json{{"detail", "The request could not be handled."}});
    });
    http.setFinisher(frameRule);
}

} // namespace kestrune::server
