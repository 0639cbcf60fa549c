#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::server {

// Limits of the connections in front of the routes.
struct ConnectionLimits {
    size_t maxHeadBytes = 16 * 1024;                     // request line and headers together
    size_t maxHeaderCount = 100;
    std::chrono::milliseconds headDeadline{10'000};      // to send the whole request head
    std::chrono::milliseconds requestDeadline{60'000};   // to send the whole request
    // To send the body once a worker reads it: this, plus a second for each bodyBytesPerSecond
    // the body may hold (its declared length, or its path's limit when chunked). Past it: 408.
    std::chrono::milliseconds bodyDeadline{10'000};
    size_t bodyBytesPerSecond = 256 * 1024;
    size_t maxWaitingConnections = 1000;                 // heads still coming in; the oldest goes first
    size_t workers = 32;
    // Workers that never read a body, free for requests without one (/health and reads) however
    // many bodies are on their way.
    size_t reservedWorkers = 8;
    size_t maxReadyConnections = 256;                    // complete heads waiting for a worker
    size_t maxBodyBytes = 32 * 1024 * 1024;              // read from one request, framing included
};

// The HTTP/1.1 server in front of the routes, on Boost.Beast over Boost.Asio (Linux and Windows
// alike). One event loop reads the heads of all connections under a size and count limit (431
// past them) and a deadline (a late head is dropped), so no thread waits on a slow client; only
// complete heads queue for the workers (503 with Retry-After when the queue is full), which read
// the body under the path's limit (413 past it, whatever the framing) and the body's deadline
// (408 past it), then run the route. A body with neither a length nor chunks is refused at once
// (411), and requests with a body never take the workers kept for those without. Each connection carries one request. Requests and answers are
// cpp-httplib's data types; no part of cpp-httplib's server is used.
class HttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Runs before the body is read; returns true when it has answered.
    using Admission = std::function<bool(const httplib::Request&, httplib::Response&)>;

    explicit HttpServer(ConnectionLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes: the pattern matches the whole decoded path; its groups are the request's matches.
    // GET routes answer HEAD too.
    void Get(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, Handler handler);
    void Put(const std::string& pattern, Handler handler);
    void Patch(const std::string& pattern, Handler handler);
    void Delete(const std::string& pattern, Handler handler);

    void setAdmission(Admission admission);
    // Peers (addresses as text) that are proxies of this server: a request from one of them
    // comes from the last address of its X-Forwarded-For, which that proxy appended.
    void setTrustedProxies(std::vector<std::string> addresses);
    // The most a body to this path may hold, framing of a form included.
    void setBodyLimit(std::function<size_t(const std::string& path)> limit);
    // Fills an answer of 400 or more that has no body yet, the server's own ones included.
    void setErrorHandler(Handler handler);
    // Runs on every answer a route or the error handler made, just before it is sent.
    void setFinisher(std::function<void(httplib::Response&)> finisher);

    // Binds host:port (port 0: any free port); returns the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); blocks. Serves once: it ends with the requests in progress answered.
    bool listen();
    // Safe from a signal handler: only raises a flag the event loop looks at.
    void stop();
    bool isRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace kestrune::server
