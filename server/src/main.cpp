// kestrune-server: reads server/.env and the environment, then serves until stopped.
#include "backend_server.h"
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

int main()
{
    using namespace kestrune::server;
    try {
        const ServerSettings settings = loadSettings(".env", processEnvironment());
        BackendServer server(settings, nullptr);
        const int port = server.bind();
        if (port < 0) {
            std::fprintf(stderr, "kestrune-server: cannot listen on %s:%d\n", settings.host.c_str(), settings.port);
            return 1;
        }
        running = &server;
        std::signal(SIGINT, stopOnSignal);
        std::signal(SIGTERM, stopOnSignal);
        std::fprintf(stderr, "kestrune-server: listening on http://%s:%d (no scorer configured)\n", settings.host.c_str(), port);
        server.listen();
        running = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-server: %s\n", e.what());
        return 1;
    }
}
