// Ranking writes per second against running kestrune-server instances: client threads spread
// over the given ports, each sending guest submissions (a new entry or a resubmission, with a
// client secret) for a fixed time. Run by server/eval/ranking-bench, which starts the servers.
//   kestrune-ranking-bench [--threads N] [--seconds S] PORT...
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Measures how many ranking submissions per second the servers accept. The arguments give the
// client count, the duration and the ports; the worker threads then post until one shared deadline
// and add to two atomic counters, the only state they write in common. Each worker has its own
// HTTP client, so no lock is needed. The exit code is 2 for unusable arguments and 1 if even one
// submission failed.
int main(int argc, char** argv)
{
    int threads = 8;
    double seconds = 10;
    std::vector<int> ports;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = std::stoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::stod(argv[++i]);
        else
            ports.push_back(std::stoi(arg));
    }
    if (ports.empty() || threads < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: %s [--threads N] [--seconds S] PORT...\n", argv[0]);
        return 2;
    }
    std::atomic<long> written{0}, failed{0};
    // Taken once before the threads start, so all stop together; a request already under way at
    // that moment is still finished and counted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    // The thread number is captured by value because the loop changes it; the rest is by reference
    // and outlives the threads, which are joined below.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Ports are dealt out in turn: 8 threads on 3 ports give 3, 3 and 2 clients.
            httplib::Client client("127.0.0.1", ports[size_t(t) % ports.size()]);
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            const std::string secret = "bench-secret-" + std::to_string(t) + "-0123456789";
            for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
                // Episode and client repeat together every 500 rounds, so a thread makes 500
                // different pairs and then resubmits them with the same secret. Round 0 scores
                // 0.0, round 500 sends the same pair with 50.0, and round 1000 is back at 0.0.
                const nlohmann::json body{{"episode_key", "bench-" + std::to_string(i % 20)},
                                          {"client_id", "bench-" + std::to_string(t) + "-" + std::to_string(i % 500)},
                                          {"display_name", "Bench"},
                                          {"score", double(i % 1000) / 10},
                                          {"attempts", 1},
                                          {"is_guest", true},
                                          {"episode_title", "Bench"},
                                          {"client_secret", secret}};
                auto r = client.Post("/ranking/submit", body.dump(), "application/json");
                // The result is empty when no response arrived, so it is tested before its status
                // is read.
                if (r && r->status == 200)
                    ++written;
                else
                    ++failed;
            }
        });
    for (auto& w : workers)
        w.join();
    std::printf("%zu server(s), %d clients, %.0f s: %.0f ranking writes/s (%ld written, %ld failed)\n", ports.size(), threads, seconds,
                double(written) / seconds, written.load(), failed.load());
    return failed ? 1 : 0;
}
