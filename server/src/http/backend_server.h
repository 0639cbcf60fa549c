#pragma once

#include "domain/accounts.h"
#include "domain/assessor.h"
#include "domain/captions.h"
#include "domain/ranking.h"
#include "domain/speaker_audio.h"
#include "domain/take_comparison.h"
#include "http/settings.h"
#include "scoring/scorer.h"
#include "scoring/scoring_gate.h"
#include "store/model_files.h"
#include "store/speaker_audio_source.h"
#include "store/storage.h"

#include <atomic>
#include <memory>
#include <string>

namespace kestrune::server {

class HttpServer;

// kestrune-server: the program's own backend (HttpServer: Boost.Beast). The routes of each area live in
// routes.h; every failure answers a JSON object with "detail".
class BackendServer {
public:
    // scorer may be null: then scoring answers 503 and readiness says no scorer is set up.
    // clock gives the current Unix second (tests move it); empty: the system clock. Throws
    // std::exception when the database cannot be opened or the settings do not fit it.
    BackendServer(ServerSettings settings, std::unique_ptr<Scorer> scorer, std::function<std::int64_t()> clock = {});
    ~BackendServer();

    // Binds the host and port of the settings (port 0: any free port); returns the port.
    int bind();
    // Serves until stop(); blocks. Serves once: it ends with the requests in progress. Returns
    // at once when stop() came first.
    bool listen();
    // Ends listening; from any thread or a signal handler, any number of times, before listen()
    // or during it. Returns whether there is a server to stop (true once constructed).
    bool stop();
    bool isRunning() const;
    // Where accounts and rankings are kept, for the log: never with a password.
    std::string storageDescription() const;
    // Where the pronunciation model's files stand (off when the settings turn it off).
    ModelStatus modelStatus() const;

private:
    // Limits and answers that hold for every route.
    void edge();

    ServerSettings _settings;
    std::unique_ptr<Scorer> _scorer;
    std::unique_ptr<Storage> _storage;
    std::unique_ptr<Ranking> _ranking;
    std::unique_ptr<Accounts> _accounts;
    std::unique_ptr<CaptionSource> _captionSource;
    std::unique_ptr<Captions> _captions;
    std::unique_ptr<ScoringGate> _scoring;
    std::unique_ptr<Assessor> _assessor;
    std::unique_ptr<ModelFiles> _model;
    std::unique_ptr<SpeakerAudioSource> _speakerSource;
    std::unique_ptr<ScoringGate> _speakerFetches;
    std::unique_ptr<SpeakerAudio> _speakerAudio;
    std::unique_ptr<ScoringGate> _comparing;
    std::unique_ptr<TakeComparer> _comparer;
    std::unique_ptr<HttpServer> _http;
    std::atomic<bool> _stopRequested{false};
};

} // namespace kestrune::server
