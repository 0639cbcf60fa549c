/*
 * Gives network tests loopback peers to talk to: an HTTP server that records requests and answers
 * from a script, and raw sockets that leave a client unanswered or stalled. HTTP handlers run on
 * the server's threads while the test scripts and inspects from its own, so _mutex guards the
 * recorded requests and the responders. A request is recorded before its answer is computed, so a
 * test can see it while the reply is still pending. The socket helpers all get their port from
 * listenOnLoopback.
 */
#include "support/scripted_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

namespace kestrune::test {

// Compares names without regard to case and returns the first match. A missing header gives an
// empty string, just as a header with an empty value does.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

ScriptedServer::ScriptedServer() : _server(std::make_unique<httplib::Server>())
{
    // Shared by both routes below: GET passes a null reader and its body comes from req.body,
    // while POST passes a reader and the body is pulled in here chunk by chunk.
    auto handle = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.path = req.path;
        for (const auto& [k, v] : req.headers)
            recorded.headers.emplace(k, v);
        for (const auto& [k, v] : req.params)
            recorded.params.emplace(k, v);
        if (reader && req.is_multipart_form_data()) {
            (*reader)(
                [&](const httplib::MultipartFormData& part) {
                    // Opens a part with empty content; the second callback then appends to the
                    // last part, as one part's content may arrive in several chunks.
                    recorded.parts.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char* data, size_t length) {
                    recorded.parts.back().content.append(data, length);
                    return true;
                });
        } else if (reader) {
            (*reader)([&](const char* data, size_t length) {
                recorded.body.append(data, length);
                return true;
            });
        } else {
            recorded.body = req.body;
        }
        std::function<ScriptedReply(const RecordedRequest&)> responder;
        {
            // The lock covers only the recording and the lookup. The responder is copied out and
            // runs unlocked, so a slow or delayed answer does not block requests(), and a
            // responder may itself call on().
            std::lock_guard lock(_mutex);
            _requests.push_back(recorded);
            // The key is method, space, path, without the query: a request for /get?q=a looks up
            // "GET /get".
            const auto it = _replies.find(req.method + " " + req.path);
            if (it != _replies.end())
                responder = it->second;
            else
                responder = _unmatched;
        }
        const ScriptedReply reply = responder ? responder(recorded) : ScriptedReply{};
        if (reply.delay.count() > 0)
            std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        if (reply.dropConnection) {
            // Promises 100 bytes and then has the provider fail at once, so the client gets the
            // status and headers but never the announced body.
            res.set_content_provider(100, reply.contentType.c_str(), [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        // httplib gzips a plain "application/json" body when the client accepts it, and Qt then
        // waits for the connection to close before it sees the end of a large answer. A charset
        // parameter keeps the body as it is.
        const std::string contentType = reply.contentType == "application/json" ? "application/json; charset=utf-8" : reply.contentType;
        if (!reply.body.empty())
            res.set_content(reply.body, contentType.c_str());
    };
    _server->Get(".*", [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    _server->Post(".*", [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle(req, res, &reader);
    });
    // Binding happens before the thread starts, so _port is already known when the constructor
    // goes on.
    _port = _server->bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // Returning earlier would let a short-lived object call stop() before the server runs, and the
    // join in the destructor might then never finish.
    while (!_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer()
{
    // The handlers use this object's mutex and containers, so the thread must have ended before
    // the members are destroyed.
    _server->stop();
    if (_thread.joinable())
        _thread.join();
}

QUrl ScriptedServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void ScriptedServer::on(const std::string& method, const std::string& path, ScriptedReply reply)
{
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void ScriptedServer::on(const std::string& method, const std::string& path,
                        std::function<ScriptedReply(const RecordedRequest&)> responder)
{
    std::lock_guard lock(_mutex);
    // Replaces an earlier responder for the same method and path. A request already being answered
    // keeps the copy it took.
    _replies[method + " " + path] = std::move(responder);
}

void ScriptedServer::onUnmatched(std::function<ScriptedReply(const RecordedRequest&)> responder)
{
    std::lock_guard lock(_mutex);
    _unmatched = std::move(responder);
}

size_t ScriptedServer::requestCount(const std::string& path) const
{
    std::lock_guard lock(_mutex);
    // Counts by path alone, so a GET and a POST to the same path count as two.
    size_t count = 0;
    for (const auto& r : _requests)
        count += r.path == path ? 1 : 0;
    return count;
}

std::vector<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(_mutex);
    // Returns a copy made under the lock, so the caller can walk it while more requests arrive.
    return _requests;
}

RecordedRequest ScriptedServer::lastRequest() const
{
    std::lock_guard lock(_mutex);
    return _requests.empty() ? RecordedRequest{} : _requests.back();
}

namespace {
// Port 0 lets the kernel choose a free port, and getsockname then reads back which one it was. The
// caller owns the returned descriptor and must close it.
int listenOnLoopback(int backlog, int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *port = ntohs(addr.sin_port);
    return fd;
}

// The socket is made non-blocking before connect, so the call returns with the handshake still
// under way; a blocking connect would hang on the full queue.
int connectNonBlocking(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}
} // namespace

UnansweredPort::UnansweredPort()
{
    _listener = listenOnLoopback(0, &_port);
    // Fill the accept queue; later handshakes are dropped by the kernel.
    for (int i = 0; i < 3; ++i) {
        _fillers.push_back(connectNonBlocking(_port));
        ::usleep(50000);
    }
}

UnansweredPort::~UnansweredPort()
{
    for (int fd : _fillers)
        ::close(fd);
    ::close(_listener);
}

StalledReader::StalledReader()
{
    _listener = listenOnLoopback(16, &_port);
    _thread = std::thread([this] {
        for (;;) {
            // The 50 ms limit brings the loop back to check _stop; a blocking accept would keep
            // the destructor waiting in join.
            pollfd p{_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const int fd = ::accept(_listener, nullptr, nullptr);
                if (fd >= 0) {
                    // A small receive buffer makes the sender stall after little data, because
                    // nothing reads from the descriptor.
                    int small = 4096;
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                    std::lock_guard lock(_mutex);
                    _accepted.push_back(fd);
                }
            }
            // The lock taken after accept has left its scope by now; the mutex is not recursive,
            // so the two must not overlap.
            std::lock_guard lock(_mutex);
            if (_stop)
                return;
        }
    });
}

StalledReader::~StalledReader()
{
    {
        // Released before join, because the thread needs this mutex to see _stop.
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _thread.join();
    for (int fd : _accepted)
        ::close(fd);
    ::close(_listener);
}

// Listens just long enough to learn a free port number, then closes. RealServer uses the number
// for its child to bind.
int closedPort()
{
    int port = 0;
    const int fd = listenOnLoopback(1, &port);
    ::close(fd);
    return port;
}

} // namespace kestrune::test
