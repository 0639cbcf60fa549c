// kestrune-server: reads server/.env and the environment, then serves until stopped.
#include "azure_scorer.h"
#include "backend_server.h"
#include "local_scorer.h"
#include "settings.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {
kestrune::server::BackendServer* running = nullptr;

void stopOnSignal(int)
{
    if (running)
        running->stop();
}
} // namespace

int main(int argc, char** argv)
{
    using namespace kestrune::server;
    try {
        ServerSettings settings = loadSettings(".env", processEnvironment());
        // The one option, for tests only: a folder of local videos the embed page plays.
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--test-videos" && i + 1 < argc) {
                settings.testVideosDir = argv[++i];
            } else {
                std::fprintf(stderr, "usage: %s [--test-videos DIR]\n", argv[0]);
                return 2;
            }
        }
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
        std::fprintf(stderr, "kestrune-server: listening on http://%s:%d (%s)\n", settings.host.c_str(), port, scorerName.c_str());
        server.listen();
        running = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-server: %s\n", e.what());
        return 1;
    }
}
