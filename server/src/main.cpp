// kestrune-server: reads server/.env and the environment, then serves until stopped.
#include "http/backend_server.h"
#include "http/hub_client.h"
#include "http/settings.h"
#include "scoring/azure_scorer.h"
#include "scoring/local_scorer.h"
#include "stdin_watch.h"
#include "store/model_files.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace {
kestrune::server::BackendServer* running = nullptr;

void stopOnSignal(int)
{
    if (running)
        running->stop();
}

// What the standard input's watcher shares with main: the server while it may still be stopped.
// Kept alive by the watcher's thread, which may outlive main's server (it stays blocked in its
// read when the server ended some other way).
struct StdinStop {
    std::mutex lock;
    kestrune::server::BackendServer* server = nullptr; // null once listening has ended

    // Stops the server, also when it has not begun to listen yet.
    void stopServer()
    {
        std::lock_guard guard(lock);
        if (server)
            server->stop();
    }
    void ended()
    {
        std::lock_guard guard(lock);
        server = nullptr;
    }
};
// --fetch-model DIR: the model's files into DIR, with a line of progress now and then.
int fetchModel(const kestrune::server::ServerSettings& settings, const std::string& folder)
{
    using namespace kestrune::server;
    ModelFiles::Options options;
    options.model = settings.model;
    options.hubUrl = settings.modelHub;
    options.folder = folder;
    options.connect = [] { return makeHubConnection(); };
    int shown = -1;
    options.progress = [&shown](const ModelStatus& status) {
        const int percent = modelPercent(status);
        if (status.state == ModelStatus::State::downloading && status.total > 0 && percent / 10 != shown / 10) {
            shown = percent;
            std::fprintf(stderr, "kestrune-server: %s: %d %% of %llu bytes\n", status.model.c_str(), percent, (unsigned long long)status.total);
        }
    };
    ModelFiles files(std::move(options));
    const ModelStatus status = files.fetchOnce();
    if (status.state != ModelStatus::State::ready) {
        std::fprintf(stderr, "kestrune-server: %s\n", status.problem.c_str());
        return 1;
    }
    std::fprintf(stderr, "kestrune-server: %s is in %s\n", status.model.c_str(), status.folder.c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace kestrune::server;
#if defined(__GLIBC__)
    // Large blocks (answers, bodies, password hashes) always come from the system and go back to
    // it when freed; glibc's own threshold would rise with the first such block and keep the
    // next ones in its heaps, held after every request.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
#if defined(SIGPIPE)
    // A peer that hangs up while the server writes to it (the model hub over TLS, say) fails
    // that connection's write; by default it would end the whole server.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        ServerSettings settings = loadSettings(".env", processEnvironment());
        // --exit-on-stdin-close: for a program that starts the server as its own (see
        // stdin_watch.h); without it the standard input is never read, so a server started by
        // hand with </dev/null keeps running. --test-videos DIR, for tests only: a folder of
        // local videos the embed page plays.
        // The pronunciation model: --model-dir DIR (KESTRUNE_MODEL_DIR), --no-model
        // (KESTRUNE_MODEL=off), --model-hub URL (KESTRUNE_MODEL_HUB); --fetch-model DIR fetches
        // the model's files into DIR, as a server would into its data folder, and exits.
        bool exitOnStdinClose = false;
        std::string fetchInto;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--test-videos" && i + 1 < argc) {
                settings.testVideosDir = argv[++i];
            } else if (arg == "--exit-on-stdin-close") {
                exitOnStdinClose = true;
            } else if (arg == "--model-dir" && i + 1 < argc) {
                settings.modelDir = argv[++i];
            } else if (arg == "--model-hub" && i + 1 < argc) {
                settings.modelHub = argv[++i];
            } else if (arg == "--no-model") {
                settings.modelOff = true;
            } else if (arg == "--fetch-model" && i + 1 < argc) {
                fetchInto = argv[++i];
            } else {
                std::fprintf(stderr,
                             "usage: %s [--exit-on-stdin-close] [--test-videos DIR] [--model-dir DIR | --no-model] [--model-hub URL]\n"
                             "       %s --fetch-model DIR [--model-hub URL]\n",
                             argv[0], argv[0]);
                return 2;
            }
        }
        checkModelSettings(settings);
        if (!fetchInto.empty())
            return fetchModel(settings, fetchInto);
        // Azure when the server has its key and region; otherwise the offline scorer.
        std::unique_ptr<Scorer> scorer;
        if (!settings.azureSpeechKey.empty() && !settings.azureSpeechRegion.empty()) {
            scorer = std::make_unique<AzureScorer>(settings.azureSpeechKey, settings.azureSpeechRegion);
        } else {
            try {
                scorer = std::make_unique<LocalScorer>(defaultModelDir(), settings.scoringSlots);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kestrune-server: the offline scorer is unavailable: %s\n", e.what());
            }
        }
        const std::string scorerName = scorer ? scorer->name() + " scorer" : "no scorer configured";
        BackendServer server(settings, std::move(scorer));
        const int port = server.bind();
        if (port < 0) {
            std::fprintf(stderr, "kestrune-server: cannot listen on %s:%d\n", settings.host.c_str(), settings.port);
            return 1;
        }
        running = &server;
        std::signal(SIGINT, stopOnSignal);
        std::signal(SIGTERM, stopOnSignal);
        std::shared_ptr<StdinStop> stdinStop;
        if (exitOnStdinClose) {
            stdinStop = std::make_shared<StdinStop>();
            stdinStop->server = &server;
            watchStdinForClose([stdinStop] {
                std::fprintf(stderr, "kestrune-server: standard input closed: the program that started this server is gone; stopping\n");
                stdinStop->stopServer();
            });
        }
        if (!settings.databaseUrl.empty())
            std::fprintf(stderr, "kestrune-server: accounts and rankings in %s\n", server.storageDescription().c_str());
        std::fprintf(stderr, "kestrune-server: listening on http://%s:%d (%s)\n", settings.host.c_str(), port, scorerName.c_str());
        server.listen();
        if (stdinStop)
            stdinStop->ended();
        running = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-server: %s\n", e.what());
        return 1;
    }
}
