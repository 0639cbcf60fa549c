#include "http/http_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace kestrune::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Counted from the start of each answer, unlike the head and body deadlines, which count from the
// connection's start.
constexpr auto writeDeadline = std::chrono::seconds(30);
constexpr size_t rawReadChunk = 16 * 1024;

// One client connection; all its I/O runs on the event loop's thread.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

    // Set on the loop's thread only. Impl::heads counts the live connections in state head, so
    // whoever moves one out of that state must lower the count too.
    enum class State { head, queued, body, answering };

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser;
    Clock::time_point since = Clock::now();
    State state = State::head;
    std::list<std::weak_ptr<Connection>>::iterator at; // in the live list
    bool withBody = false;                               // a body follows the head
    size_t drained = 0;
    bool evicted = false;
};
using ConnectionPtr = std::shared_ptr<Connection>;

enum class BodyRead { ok, tooLarge, tooSlow, failed };

struct Route {
    std::string method;
    std::regex pattern;
    HttpServer::Handler handler;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX decoded; in a query, '+' is a space too.
std::string decode(std::string_view text, bool query)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits behind it is kept as it stands: "a%20b" becomes "a
        // b", while "100%" stays "100%".
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.push_back(char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else if (query && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

httplib::Request requestOf(const bhttp::request<bhttp::string_body>& head)
{
    httplib::Request req;
    req.method = std::string(head.method_string());
    req.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req.target = std::string(head.target());
    const std::string_view target(head.target().data(), head.target().size());
    const size_t question = target.find('?');
    // Decoded once, before routing, so a "%2F" counts as a slash when patterns are matched.
    // Without a question mark the whole target is the path.
    req.path = decode(target.substr(0, question), false);
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        while (!query.empty()) {
            // Split before decoding, so an encoded "&" or "=" stays part of its value. "a=1&b&&c="
            // gives a as "1" and b and c as empty; the empty pair is skipped.
            const size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            if (!pair.empty()) {
                const size_t eq = pair.find('=');
                req.params.emplace(decode(pair.substr(0, eq), true),
                                   eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true));
            }
            if (amp == std::string_view::npos)
                break;
            query.remove_prefix(amp + 1);
        }
    }
    for (const auto& field : head)
        req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    return req;
}

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    }
    return "Status";
}

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of `size` bytes: [first, last].
std::optional<std::pair<size_t, size_t>> rangeOf(const std::string& header, size_t size)
{
    static const std::regex single(R"(bytes=(\d*)-(\d*))");
    std::smatch m;
    if (!std::regex_match(header, m, single) || (m[1].length() == 0 && m[2].length() == 0) || m[1].length() > 18 || m[2].length() > 18)
        return std::nullopt;
    // No first number means the last n bytes: "bytes=-200" of 1000 bytes gives 800 to 999. A count
    // above the size takes the whole body, and a count of zero or an empty body gives no range.
    if (m[1].length() == 0) {
        const size_t tail = std::min<size_t>(std::stoull(m[2]), size);
        if (tail == 0)
            return std::nullopt;
        return std::make_pair(size - tail, size - 1);
    }
    const size_t first = std::stoull(m[1]);
    // Of 1000 bytes, "bytes=900-" and "bytes=900-5000" both give 900 to 999. For an empty body
    // size - 1 wraps round, but then first >= size holds and the function returns before the value
    // is used.
    size_t last = m[2].length() ? std::stoull(m[2]) : size - 1;
    if (first >= size || last < first)
        return std::nullopt;
    return std::make_pair(first, std::min(last, size - 1));
}

// An answer on its way: its head, and its body as the route made it (not copied behind the head).
struct Outgoing {
    std::string head;
    std::string body;
};

std::shared_ptr<Outgoing> serialized(httplib::Response& res, bool withBody)
{
    auto out = std::make_shared<Outgoing>();
    out->head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonOf(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) {
        if (name == "Content-Length" || name == "Connection")
            continue;
        out->head += name + ": " + value + "\r\n";
    }
    out->head += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (withBody)
        out->body = std::move(res.body);
    return out;
}

std::shared_ptr<Outgoing> refusal(int status)
{
    httplib::Response res;
    res.status = status;
    const char* detail = status == 431   ? "The request headers are too large or too many."
                         : status == 400 ? "The request could not be read."
                         : status == 411 ? "A request body needs a Content-Length or chunked framing."
                                         : "The server is busy. Try again in a moment.";
    res.set_content(nlohmann::json{{"detail", detail}}.dump(), "application/json; charset=utf-8");
    if (status == 503)
        res.set_header("Retry-After", "1");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    return serialized(res, true);
}

} // namespace

struct HttpServer::Impl {
    explicit Impl(ConnectionLimits l) : limits(l), acceptor(io), ticker(io), retry(io) {}

    ConnectionLimits limits;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer ticker;
    asio::steady_timer retry;
    std::vector<Route> routes;
    Admission admission;
    std::function<size_t(const std::string&)> bodyLimit;
    Handler errorHandler;
    std::function<void(httplib::Response&)> finisher;
    std::vector<std::string> trustedProxies;

    // The one thing stop() writes. The loop reads it on its next tick, and it is not cleared
    // again.
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> running{false};
    bool served = false;
    bool shuttingDown = false; // event loop's thread only
    // Weak pointers, so the list keeps no connection alive. The pending callbacks, the queue and
    // the serving worker hold the owning ones.
    std::list<std::weak_ptr<Connection>> live; // oldest first; event loop's thread only
    size_t heads = 0;                            // of live, those still sending their head

    std::mutex lock;
    std::condition_variable ready;
    std::deque<ConnectionPtr> complete; // heads ready for a worker, no body to follow
    std::deque<ConnectionPtr> bodies;   // heads ready for a worker, a body to follow
    size_t bodyWorkersBusy = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
    // Tells tick() when no worker can post another answer, so that the loop may end.
    std::atomic<size_t> workersLeft{0};

    // --- the event loop -------------------------------------------------------------------------
    void accept()
    {
        // One accept is pending at a time. The handler asks for the next one itself; a path that
        // returned without doing so, or without the retry timer, would end the taking of new
        // clients.
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (shuttingDown || !acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors, for instance: try again shortly.
                retry.expires_after(std::chrono::milliseconds(50));
                // beginShutdown() cancels this timer, which also runs the callback, so the flag is
                // checked again before accepting.
                retry.async_wait([this](error_code) {
                    if (!shuttingDown)
                        accept();
                });
                return;
            }
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            startHead(std::make_shared<Connection>(std::move(socket)));
            accept();
        });
    }

    void forget(const ConnectionPtr& c)
    {
        // Past the head state the count was already lowered, and lowering it twice would make the
        // unsigned number wrap.
        if (c->state == Connection::State::head)
            --heads;
        live.erase(c->at);
        c->at = live.end();
    }

    void startHead(const ConnectionPtr& c)
    {
        c->at = live.insert(live.end(), c);
        ++heads;
        // Too many clients still sending their heads: the one waiting longest makes room.
        if (heads > limits.maxWaitingConnections) {
            // The list is in order of arrival, so the first match has waited longest. Closing its
            // socket makes its pending read fail, and onHead() then lowers heads. Until that
            // happens the evicted mark keeps a further new client from choosing the same
            // connection again.
            for (auto& weak : live) {
                ConnectionPtr oldest = weak.lock();
                if (oldest && oldest->state == Connection::State::head && !oldest->evicted) {
                    oldest->evicted = true;
                    error_code ignored;
                    oldest->stream.socket().close(ignored);
                    break;
                }
            }
        }
        c->parser.emplace();
        c->parser->header_limit(std::uint32_t(limits.maxHeadBytes));
        // Each path's limit is set before its body is read. (Boost 1.74's parser takes any
        // Content-Length for over a limit of boost::none, which is meant as "no limit".)
        c->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        // A fixed moment, not a span renewed by each read: sending one byte now and then does not
        // keep a connection open.
        c->stream.expires_at(c->since + limits.headDeadline);
        bhttp::async_read_header(c->stream, c->buffer, *c->parser, [this, c](error_code ec, size_t) { onHead(c, ec); });
    }

    void onHead(const ConnectionPtr& c, error_code ec)
    {
        if (c->at == live.end())
            return;
        if (shuttingDown)
            return close(c);
        if (ec == bhttp::error::header_limit)
            return refuse(c, 431);
        if (ec) {
            // A head that is not HTTP gets an answer; a closed or late one does not.
            if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() && ec != bhttp::error::end_of_stream &&
                ec != bhttp::error::partial_message)
                return refuse(c, 400);
            return close(c);
        }
        const auto& head = c->parser->get();
        if (size_t(std::distance(head.begin(), head.end())) > limits.maxHeaderCount)
            return refuse(c, 431);
        const auto method = head.method();
        const bool framed = c->parser->chunked() || c->parser->content_length();
        // Such a body runs to the end of the connection: a client could hold a worker with it
        // for as long as it likes.
        if (!framed && (method == bhttp::verb::post || method == bhttp::verb::put || method == bhttp::verb::patch))
            return refuse(c, 411);
        c->withBody = c->parser->chunked() || (c->parser->content_length() && *c->parser->content_length() > 0);
        --heads;
        c->state = Connection::State::queued;
        std::unique_lock guard(lock);
        // Past the queue's limit the request is refused: busy, try again.
        if (complete.size() + bodies.size() >= limits.maxReadyConnections) {
            guard.unlock();
            return refuse(c, 503);
        }
        (c->withBody ? bodies : complete).push_back(c);
        guard.unlock();
        ready.notify_one(); // every idle worker could take it: one is enough
    }

    void refuse(const ConnectionPtr& c, int status)
    {
        if (c->state == Connection::State::head)
            --heads;
        c->state = Connection::State::answering;
        send(c, refusal(status));
    }

    // Writes the answer, then ends the connection so that the answer arrives even when the
    // client is still sending: no more writes, then what the client still sends is read and
    // dropped for a short while.
    void send(const ConnectionPtr& c, std::shared_ptr<Outgoing> text)
    {
        c->state = Connection::State::answering;
        c->stream.expires_after(writeDeadline);
        const std::array<asio::const_buffer, 2> parts{asio::buffer(text->head), asio::buffer(text->body)};
        asio::async_write(c->stream, parts, [this, c, text](error_code ec, size_t) {
            if (ec) {
                close(c);
                return;
            }
            error_code ignored;
            c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            c->stream.expires_after(std::chrono::milliseconds(500));
            c->buffer.consume(c->buffer.size());
            drain(c);
        });
    }

    void drain(const ConnectionPtr& c)
    {
        // The bytes are never committed to the buffer, so it does not grow. The end comes with an
        // error, the client's close, the deadline, or 8 MB dropped.
        c->stream.async_read_some(c->buffer.prepare(rawReadChunk), [this, c](error_code ec, size_t n) {
            c->buffer.consume(c->buffer.size());
            c->drained += n;
            if (ec || c->drained >= 8 * 1024 * 1024)
                close(c);
            else
                drain(c);
        });
    }

    void close(const ConnectionPtr& c)
    {
        error_code ignored;
        c->stream.socket().close(ignored);
        // Makes a second close harmless: the entry is taken out of the live list once only.
        if (c->at != live.end())
            forget(c);
    }

    // Reads a body to its end up to `limit` bytes, for a worker that waits on the answer.
    void readBody(const ConnectionPtr& c, size_t limit, std::promise<BodyRead>& done)
    {
        if (shuttingDown) {
            done.set_value(BodyRead::failed);
            return;
        }
        c->state = Connection::State::body;
        auto& parser = *c->parser;
        const size_t expected = parser.content_length() ? size_t(std::min<std::uint64_t>(*parser.content_length(), limit)) : limit;
        const auto allowed = limits.bodyDeadline + std::chrono::seconds(expected / std::max<size_t>(1, limits.bodyBytesPerSecond));
        if (parser.is_done()) {
            done.set_value(BodyRead::ok);
            return;
        }
        // The stream's own expiry would close the socket; a timer that only cancels the read
        // leaves it open for the 408.
        c->stream.expires_never();
        auto late = std::make_shared<asio::steady_timer>(io, std::min(c->since + limits.requestDeadline, Clock::now() + allowed));
        auto timedOut = std::make_shared<int>(0); // 1: the read ended first; 2: the timer did
        late->async_wait([c, timedOut](error_code ec) {
            if (ec || *timedOut)
                return;
            *timedOut = 2;
            error_code ignored;
            c->stream.socket().cancel(ignored);
        });
        parser.body_limit(limit);
        bhttp::async_read(c->stream, c->buffer, parser, [&done, late, timedOut](error_code ec, size_t) {
            late->cancel();
            const bool slow = *timedOut == 2;
            *timedOut = 1;
            done.set_value(slow                             ? BodyRead::tooSlow
                           : ec == bhttp::error::body_limit ? BodyRead::tooLarge
                           : ec                             ? BodyRead::failed
                                                            : BodyRead::ok);
        });
    }

    // Every tenth of a second: a stop asked for (from anywhere, a signal handler too) begins.
    void tick()
    {
        // Polling lets stop() be a single atomic write, which a signal handler may do; waking the
        // loop from there would need more. The waiting timer also keeps io.run() from returning
        // while the server is idle.
        ticker.expires_after(std::chrono::milliseconds(100));
        ticker.async_wait([this](error_code) {
            if (stopAsked && !shuttingDown)
                beginShutdown();
            // From here on only answers being written or drained keep the loop running.
            if (shuttingDown && workersLeft == 0)
                return; // the loop ends once the last answers are out
            tick();
        });
    }

    void beginShutdown()
    {
        shuttingDown = true;
        error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
        // Clients still sending are cut off, which makes their pending reads fail and frees
        // workers waiting for a body. Queued connections are left to the last worker, and answers
        // being written may finish.
        for (auto& weak : live)
            if (ConnectionPtr c = weak.lock(); c && (c->state == Connection::State::head || c->state == Connection::State::body))
                c->stream.socket().close(ignored);
        {
            // Set under the lock so that a worker between testing its condition and going to sleep
            // cannot miss the wake-up.
            std::lock_guard guard(lock);
            stopping = true;
        }
        ready.notify_all();
    }

    // --- the workers ------------------------------------------------------------------------------
    size_t bodyWorkers() const { return limits.workers > limits.reservedWorkers ? limits.workers - limits.reservedWorkers : 1; }

    void workerLoop()
    {
        for (;;) {
            ConnectionPtr next;
            {
                std::unique_lock guard(lock);
                const auto bodyTurn = [this] { return !bodies.empty() && bodyWorkersBusy < bodyWorkers(); };
                ready.wait(guard, [&] { return stopping || !complete.empty() || bodyTurn(); });
                if (stopping)
                    break;
                // Requests without a body first: they are quick, and no body can hold them up.
                std::deque<ConnectionPtr>& from = complete.empty() ? bodies : complete;
                next = std::move(from.front());
                from.pop_front();
                if (next->withBody)
                    ++bodyWorkersBusy;
            }
            serve(next);
            if (next->withBody) {
                {
                    std::lock_guard guard(lock);
                    --bodyWorkersBusy;
                }
                ready.notify_one(); // room for one more body
            }
        }
        if (--workersLeft == 0) {
            std::lock_guard guard(lock);
            for (auto* queue : {&complete, &bodies}) {
                for (ConnectionPtr& left : *queue)
                    asio::post(io, [this, left] { close(left); });
                queue->clear();
            }
        }
    }

    const Route* routeFor(httplib::Request& req) const
    {
        // HEAD runs the GET route, and the body is left out when the answer is serialized.
        const std::string method = req.method == "HEAD" ? "GET" : req.method;
        // The first registered match wins, and the pattern must fit the whole path. The captures
        // in req.matches point into req.path, so the path must not change afterwards.
        for (const Route& route : routes)
            if (route.method == method && std::regex_match(req.path, req.matches, route.pattern))
                return &route;
        return nullptr;
    }

    void serve(const ConnectionPtr& c)
    {
        httplib::Request req = requestOf(c->parser->get());
        error_code ec;
        const auto peer = c->stream.socket().remote_endpoint(ec);
        if (!ec) {
            req.remote_addr = peer.address().to_string();
            req.remote_port = peer.port();
        }
        if (std::find(trustedProxies.begin(), trustedProxies.end(), req.remote_addr) != trustedProxies.end() &&
            req.has_header("X-Forwarded-For")) {
            const std::string chain = req.get_header_value("X-Forwarded-For");
            const size_t comma = chain.rfind(',');
            std::string last = chain.substr(comma == std::string::npos ? 0 : comma + 1);
            last.erase(0, last.find_first_not_of(" \t"));
            last.erase(last.find_last_not_of(" \t") + 1);
            if (!last.empty())
                req.remote_addr = last;
        }
        httplib::Response res;
        bool answered = admission && admission(req, res);
        const Route* route = answered ? nullptr : routeFor(req);
        if (!answered && !route) {
            res.status = 404;
            answered = true;
        }
        if (!answered) {
            if (c->withBody) {
                const size_t limit = std::min(bodyLimit ? bodyLimit(req.path) : limits.maxBodyBytes, limits.maxBodyBytes);
                std::promise<BodyRead> read;
                auto result = read.get_future();
                asio::post(io, [this, c, limit, &read] { readBody(c, limit, read); });
                switch (result.get()) {
                case BodyRead::ok:
                    req.body = std::move(c->parser->get().body());
                    break;
                case BodyRead::tooLarge:
                    res.status = 413;
                    answered = true;
                    break;
                case BodyRead::tooSlow:
                    res.status = 408;
                    answered = true;
                    break;
                case BodyRead::failed:
                    asio::post(io, [this, c] { close(c); });
                    return;
                }
            }
        }
        if (!answered) {
            try {
                route->handler(req, res);
            } catch (const std::exception&) {
                res = httplib::Response();
                res.status = 500;
            }
        }
        if (res.status == -1)
            res.status = 200;
        if (res.status >= 400 && res.body.empty() && errorHandler)
            errorHandler(req, res);
        if (finisher)
            finisher(res);
        if (res.status == 200 && req.method == "GET" && req.has_header("Range")) {
            if (const auto range = rangeOf(req.get_header_value("Range"), res.body.size())) {
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->second) + "/" +
                                                    std::to_string(res.body.size()));
                res.body = res.body.substr(range->first, range->second - range->first + 1);
            } else {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(res.body.size()));
                res.body.clear();
            }
        }
        auto text = serialized(res, req.method != "HEAD");
        asio::post(io, [this, c, text] { send(c, text); });
    }
};

HttpServer::HttpServer(ConnectionLimits limits) : _impl(std::make_unique<Impl>(limits))
{
#ifndef _WIN32
    // Room for every waiting connection and then some: when descriptors run out no new client
    // gets in, not even to push the oldest waiting one out.
    rlimit files{};
    // Raises the soft limit to the hard one, which needs no special rights, then reads it back
    // because the raise may fail.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        // At most half of the descriptors may go to clients still sending their heads. With a
        // limit of 1024 that is 512, or the configured number if it is lower.
        _impl->limits.maxWaitingConnections = std::min<size_t>(_impl->limits.maxWaitingConnections, size_t(files.rlim_cur / 2));
    }
#endif
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
HttpServer::~HttpServer() = default;

// The pattern is compiled at once, so a malformed one throws here and not on a request. Workers
// read the list without a lock, which is why routes may not be added while serving.
void HttpServer::Get(const std::string& pattern, Handler handler)
{
    _impl->routes.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void HttpServer::Post(const std::string& pattern, Handler handler)
{
    _impl->routes.push_back({"POST", std::regex(pattern), std::move(handler)});
}

void HttpServer::Put(const std::string& pattern, Handler handler)
{
    _impl->routes.push_back({"PUT", std::regex(pattern), std::move(handler)});
}

void HttpServer::Patch(const std::string& pattern, Handler handler)
{
    _impl->routes.push_back({"PATCH", std::regex(pattern), std::move(handler)});
}

void HttpServer::Delete(const std::string& pattern, Handler handler)
{
    _impl->routes.push_back({"DELETE", std::regex(pattern), std::move(handler)});
}

// The hook is called on worker threads, several at a time, so it must allow for that. The same
// holds for the body limit and the error handler.
void HttpServer::setAdmission(Admission admission)
{
    _impl->admission = std::move(admission);
}

void HttpServer::setTrustedProxies(std::vector<std::string> addresses)
{
    _impl->trustedProxies = std::move(addresses);
}

void HttpServer::setBodyLimit(std::function<size_t(const std::string&)> limit)
{
    _impl->bodyLimit = std::move(limit);
}

void HttpServer::setErrorHandler(Handler handler)
{
    _impl->errorHandler = std::move(handler);
}

void HttpServer::setFinisher(std::function<void(httplib::Response&)> finisher)
{
    _impl->finisher = std::move(finisher);
}

int HttpServer::bind(const std::string& host, int port)
{
    error_code ec;
    tcp::resolver resolver(_impl->io);
    // A name can resolve to several addresses, IPv4 and IPv6 for instance. They are tried in order
    // and the first that opens, binds and listens is used.
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty())
        return -1;
    for (const auto& entry : endpoints) {
        tcp::acceptor& acceptor = _impl->acceptor;
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec)
            continue;
#ifndef _WIN32
        // On Windows this would let another program take the port too.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // Asks the socket for its port, because for port 0 the system has chosen one. Clients can
        // connect from now on and wait in the backlog until listen() accepts them.
        if (!ec)
            return acceptor.local_endpoint().port();
        // An acceptor that is still open could not be opened again for the next address.
        acceptor.close(ec);
    }
    return -1;
}

bool HttpServer::listen()
{
    Impl& s = *_impl;
    // False when bind() did not succeed or the server has served before; neither blocks.
    if (!s.acceptor.is_open() || s.served)
        return false;
    s.served = true;
    // Set before the first thread starts, since each worker lowers it on leaving.
    s.workersLeft = s.limits.workers;
    for (size_t i = 0; i < s.limits.workers; ++i)
        s.workers.emplace_back([&s] { s.workerLoop(); });
    s.accept();
    // Started even if stop() came first: the first tick then begins the shutdown, and listen()
    // returns soon after.
    s.tick();
    s.running = true;
    s.io.run();
    // tick() keeps the loop going until workersLeft is 0, so by now each worker has left its
    // request loop and joining takes little time.
    for (std::thread& worker : s.workers)
        worker.join();
    s.workers.clear();
    s.running = false;
    return true;
}

void HttpServer::stop()
{
    // Nothing but an atomic write, so it can be called from a signal handler and more than once.
    // The loop acts on it within about 100 ms.
    _impl->stopAsked = true;
}

bool HttpServer::isRunning() const
{
    return _impl->running;
}

} // namespace kestrune::server
