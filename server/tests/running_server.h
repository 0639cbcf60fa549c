#pragma once

// The real server in the test's own process, on a free port of 127.0.0.1, with its data in a
// temporary folder; and the offline scorer shared by every server of a run.

#include "http/backend_server.h"
#include "http/settings.h"
#include "scoring/local_scorer.h"

#include <httplib.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrune::server::test_support {

struct RunningServer {
    QTemporaryDir data;
    std::unique_ptr<BackendServer> server;
    std::thread thread;
    int port = 0;

    // The server's clock, in seconds; a test moves it on.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);

    // prepare runs on the data folder before the server opens it (an old database file, say).
    explicit RunningServer(ServerSettings settings = {}, std::unique_ptr<Scorer> scorer = nullptr,
                           const std::function<void(const std::string&)>& prepare = {})
    {
        settings.port = 0;
        settings.dataDir = data.path().toStdString();
        if (prepare)
            prepare(settings.dataDir);
        auto clock = now;
        server = std::make_unique<BackendServer>(settings, std::move(scorer), [clock] { return clock->load(); });
        port = server->bind();
        thread = std::thread([this] { server->listen(); });
        while (!server->isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RunningServer()
    {
        server->stop();
        thread.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    httplib::Client client(int readTimeoutSeconds = 10) const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(readTimeoutSeconds, 0);
        return c;
    }
};

// The offline scorer, loaded once for the whole run; each server gets a handle to it.
class SharedLocalScorer : public Scorer {
public:
    static LocalScorer& instance()
    {
        static LocalScorer scorer;
        return scorer;
    }
    std::string name() const override { return instance().name(); }
    bool configured() const override { return instance().configured(); }
    bool reachable() const override { return instance().reachable(); }
    Assessment assess(const Recording& recording, const std::string& text) override { return instance().assess(recording, text); }
};

} // namespace kestrune::server::test_support
