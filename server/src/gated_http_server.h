#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::server {

// Limits of the connections in front of the routes.
struct ConnectionLimits {
    size_t maxHeadBytes = 16 * 1024;                     // request line and headers together
    size_t maxHeaderCount = 100;
    std::chrono::milliseconds headDeadline{10'000};      // to send the whole request head
    std::chrono::milliseconds requestDeadline{60'000};   // to send the whole request
    size_t maxWaitingConnections = 1000;                 // heads still coming in; the oldest goes first
    size_t workers = 32;
    size_t maxReadyConnections = 256;                    // complete heads waiting for a worker
    size_t maxBodyBytes = 32 * 1024 * 1024;              // read from one request, framing included
};

// cpp-httplib's server, but no thread waits on a client that has not sent its request head:
// one event loop collects the heads of all connections under a size, count and time limit, and
// only complete heads go to the workers. Each connection carries one request.
class GatedHttpServer : public httplib::Server {
public:
    explicit GatedHttpServer(ConnectionLimits limits = {});
    ~GatedHttpServer() override;

    // Closes waiting connections and ends the threads; call after listening has ended.
    void drain();
    // Lets the kernel hold this many connections not yet accepted; call after binding.
    // cpp-httplib listens with a backlog of 5, which drops clients that connect together.
    void widenBacklog(int connections);

private:
    struct Waiting {
        int fd = -1;
        std::string head;
        std::chrono::steady_clock::time_point since;
        int refusal = 0; // a status to answer at once instead of serving the request
    };

    bool process_and_close_socket(socket_t sock) override;
    void gateLoop();
    void workerLoop();
    void serve(Waiting connection);
    void refuse(int fd, int status);
    void hand(Waiting connection);

    ConnectionLimits _limits;
    int _epoll = -1;
    int _wake = -1;
    std::mutex _lock;
    std::condition_variable _ready;
    std::vector<int> _arrived;     // accepted, not yet watched by the gate
    std::deque<Waiting> _complete; // heads ready for a worker
    bool _stopping = false;
    std::thread _gate;
    std::vector<std::thread> _workers;
};

} // namespace kestrune::server
