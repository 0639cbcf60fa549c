/*
 * Collects request heads on one thread so that a client still sending its head ties up no worker.
 * process_and_close_socket() puts each accepted socket in _arrived and wakes gateLoop(), which
 * reads heads without blocking and passes finished or oversized ones through hand() to _complete.
 * Workers take them from there and either let httplib process the request or send a short refusal.
 * _lock guards _arrived, _complete and _stopping, while heads in progress belong to the gate
 * thread alone. A socket has one owner at a time, and the owner that finishes with it closes it.
 */
#include "gated_http_server.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace kestrune::server {

namespace {

using Clock = std::chrono::steady_clock;

// Runs each accepted socket's task at once on the accepting thread: the task only hands the
// socket to the gate.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    // Nothing to wait for: a task has already finished when enqueue() returns.
    void shutdown() override {}
};

void setBlocking(int fd, bool blocking)
{
    // The flags are read first so that F_SETFL changes O_NONBLOCK and keeps the others.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

int millisecondsUntil(Clock::time_point deadline)
{
    // A deadline already past gives 0, so poll() returns at once; a negative timeout would make it
    // wait without end. 250 ms left gives 250, and two minutes are cut to 60000.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60'000));
}

// Where the request head ends (after its blank line), or npos.
size_t headEnd(const std::string& bytes)
{
    const size_t crlf = bytes.find("\r\n\r\n");
    const size_t lf = bytes.find("\n\n");
    // npos is the largest size_t, so min() picks the blank line that was found, or the earlier one
    // if both were. "GET / HTTP/1.1" is 14 bytes, so with two CRLFs after it the head ends at 18.
    const size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 4, lf == std::string::npos ? lf : lf + 2);
    return end;
}

// The socket, after the head bytes the gate has already read. Every read waits at most the
// read timeout and none goes past the request's deadline.
class HeadFirstStream : public httplib::Stream {
public:
    HeadFirstStream(int fd, std::string head, Clock::time_point deadline, int timeoutMs, size_t maxBytes)
        : _fd(fd), _head(std::move(head)), _deadline(deadline), _timeoutMs(timeoutMs), _left(maxBytes)
    {
    }

    bool is_readable() const override { return _at < _head.size() || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        // The gate may have read past the blank line into the body. Those bytes are handed out
        // before the socket is read again, and they do not count against _left.
        if (_at < _head.size()) {
            const size_t n = std::min(size, _head.size() - _at);
            std::memcpy(ptr, _head.data() + _at, n);
            _at += n;
            return ssize_t(n);
        }
        // A used-up allowance and a timeout both come back as a read error, not as an orderly end
        // of input.
        if (_left == 0 || !wait(POLLIN))
            return -1;
        const ssize_t n = ::recv(_fd, ptr, std::min(size, _left), 0);
        if (n > 0)
            _left -= size_t(n);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!wait(POLLOUT))
            return -1;
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which by
        // default ends the process.
        return ::send(_fd, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return _fd; }

private:
    bool wait(short events) const
    {
        // Writing the answer is not bound by the request's deadline.
        const int timeout = events == POLLIN ? std::min(_timeoutMs, millisecondsUntil(_deadline)) : _timeoutMs;
        pollfd p{_fd, events, 0};
        // A hang-up or socket error counts as ready too, so that the recv() or send() that follows
        // reports it.
        return ::poll(&p, 1, timeout) > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }

    template <class Lookup>
    void address(Lookup lookup, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        ip.clear();
        port = 0;
        // When the lookup fails the caller gets an empty address and port 0.
        if (lookup(_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int _fd;
    std::string _head;
    size_t _at = 0;
    Clock::time_point _deadline;
    int _timeoutMs;
    size_t _left;
};

// Ends the connection so that the answer arrives even when the client is still sending: no
// more writes, then what the client still sends is read and dropped for a short while.
void closeAfterAnswer(int fd)
{
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    char sink[16384];
    size_t dropped = 0;
    // Closing a socket with unread input can make TCP send a reset, which may cost the client the
    // answer. The time and the 8 MiB both bound the loop, so a client that keeps sending cannot
    // hold the worker.
    while (dropped < 8 * 1024 * 1024) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, millisecondsUntil(until)) <= 0)
            break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            break;
        dropped += size_t(n);
    }
    ::close(fd);
}

} // namespace

GatedHttpServer::GatedHttpServer(ConnectionLimits limits) : _limits(limits)
{
    // Room for every waiting connection and then some: when descriptors run out no new client
    // gets in, not even to push the oldest waiting one out.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        // Half of the descriptors stay free for queued and served connections, files and the like.
        // A limit of 1024 files allows at most 512 waiting heads, even when 1000 are configured.
        _limits.maxWaitingConnections = std::min<size_t>(_limits.maxWaitingConnections, size_t(files.rlim_cur / 2));
    }
    new_task_queue = [] { return new HandOver; };
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = _wake;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &event);
    // The threads start last because they use _epoll, _wake and _limits from their first step.
    _gate = std::thread([this] { gateLoop(); });
    for (size_t i = 0; i < _limits.workers; ++i)
        _workers.emplace_back([this] { workerLoop(); });
}

GatedHttpServer::~GatedHttpServer()
{
    drain();
    ::close(_epoll);
    ::close(_wake);
}

void GatedHttpServer::drain()
{
    {
        std::lock_guard guard(_lock);
        // Only the first call does the work, so the destructor may follow an explicit drain();
        // joining the threads twice would fail.
        if (_stopping)
            return;
        _stopping = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wake, &one, sizeof one);
    _ready.notify_all();
    _gate.join();
    for (std::thread& worker : _workers)
        worker.join();
    // With the gate and the workers joined, nothing else touches the queue, so it needs no lock.
    // What is left was never taken by a worker, so its sockets are closed here.
    for (Waiting& left : _complete)
        ::close(left.fd);
    _complete.clear();
}

void GatedHttpServer::widenBacklog(int connections)
{
    // Before binding there is no socket and the call does nothing. Afterwards a second listen()
    // just changes the backlog of the listening socket.
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, connections);
}

bool GatedHttpServer::process_and_close_socket(socket_t sock)
{
    {
        std::lock_guard guard(_lock);
        // Testing _stopping and queueing happen under one lock. The gate empties _arrived a last
        // time after _stopping is set, so a socket added later would never be closed; it is closed
        // below instead.
        if (!_stopping) {
            _arrived.push_back(sock);
            sock = -1;
        }
    }
    if (sock >= 0) {
        ::close(sock);
        return false;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wake, &one, sizeof one);
    return true;
}

void GatedHttpServer::refuse(int fd, int status)
{
    const std::string detail = status == 431 ? "The request headers are too large or too many." : "The server is busy. Try again in a moment.";
    const std::string body = nlohmann::json{{"detail", detail}}.dump();
    const char* reason = status == 431 ? "Request Header Fields Too Large" : status == 408 ? "Request Timeout" : "Service Unavailable";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                               (status == 503 ? "\r\nRetry-After: 1" : "") + "\r\nConnection: close\r\n\r\n" + body;
    setBlocking(fd, true);
    // Only write() is used, and it waits up to 1000 ms whatever the deadline, so the expired
    // deadline and the zero read allowance have no effect.
    HeadFirstStream stream(fd, {}, Clock::now(), 1000, 0);
    stream.write(answer.data(), answer.size());
    closeAfterAnswer(fd);
}

void GatedHttpServer::gateLoop()
{
    std::map<int, Waiting> waiting;
    std::deque<int> arrivalOrder;
    // Keeps waiting and arrivalOrder in step: a descriptor is in both or in neither. It runs
    // before close(), since the kernel may give the same number to the next accepted socket.
    auto forget = [&](int fd) {
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
        waiting.erase(fd);
        arrivalOrder.erase(std::remove(arrivalOrder.begin(), arrivalOrder.end(), fd), arrivalOrder.end());
    };
    std::vector<epoll_event> events(64);
    for (;;) {
        // The 100 ms limit lets the head deadline be checked even when no socket has anything to
        // report.
        const int count = ::epoll_wait(_epoll, events.data(), int(events.size()), 100);
        std::vector<int> arrived;
        {
            std::lock_guard guard(_lock);
            if (_stopping)
                break;
            arrived.swap(_arrived);
        }
        for (int fd : arrived) {
            setBlocking(fd, false);
            waiting[fd] = Waiting{fd, {}, Clock::now()};
            arrivalOrder.push_back(fd);
            epoll_event event{};
            // Events are level-triggered, so bytes left unread are reported again on the next
            // pass. One recv() per event is therefore enough, and no client keeps the loop to
            // itself.
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = fd;
            ::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event);
            // Too many clients still sending their heads: the one waiting longest makes room.
            if (waiting.size() > _limits.maxWaitingConnections) {
                const int oldest = arrivalOrder.front();
                forget(oldest);
                ::close(oldest);
            }
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == _wake) {
                // Reading resets the counter; otherwise epoll_wait() would keep returning at once.
                std::uint64_t drained = 0;
                [[maybe_unused]] const auto read = ::read(_wake, &drained, sizeof drained);
                continue;
            }
            auto it = waiting.find(fd);
            // The connection may have been pushed out above, after epoll had already reported it.
            if (it == waiting.end())
                continue;
            Waiting& w = it->second;
            char buffer[4096];
            // Room for one byte past the limit, which is how an oversized head shows. With a limit
            // of 16384, a head of 16000 bytes leaves room for 385, and a full one for 1.
            const size_t room = _limits.maxHeadBytes + 1 - std::min(w.head.size(), _limits.maxHeadBytes);
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, room), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                forget(fd);
                ::close(fd);
                continue;
            }
            if (n < 0)
                continue;
            w.head.append(buffer, size_t(n));
            const size_t end = headEnd(w.head);
            if (end == std::string::npos && w.head.size() <= _limits.maxHeadBytes)
                continue;
            // Moved out first, because forget() erases the map entry that w refers to.
            Waiting done = std::move(w);
            forget(fd);
            // The count takes in the request line and the blank line, hence the 2: with a limit of
            // 100 headers, 102 line ends pass and 103 are refused.
            const size_t lines = end == std::string::npos ? 0 : size_t(std::count(done.head.begin(), done.head.begin() + long(end), '\n'));
            if (end == std::string::npos || end > _limits.maxHeadBytes || lines > _limits.maxHeaderCount + 2)
                done.refusal = 431;
            hand(std::move(done));
        }
        // Heads that take too long are dropped.
        const auto now = Clock::now();
        // arrivalOrder runs from oldest to newest, so the loop can stop at the first connection
        // still within its time.
        while (!arrivalOrder.empty() && now - waiting[arrivalOrder.front()].since > _limits.headDeadline) {
            const int late = arrivalOrder.front();
            forget(late);
            ::close(late);
        }
    }
    for (auto& [fd, w] : waiting)
        ::close(fd);
    std::lock_guard guard(_lock);
    for (int fd : _arrived)
        ::close(fd);
    _arrived.clear();
}

// Takes over the socket. With a limit of 256, a connection that finds 255 queued is served, one
// that finds 256 to 271 gets a 503 (or keeps its 431), and one that finds 272 is closed
// unanswered.
void GatedHttpServer::hand(Waiting connection)
{
    std::unique_lock guard(_lock);
    // Past the queue's limit the answer is refused too, or dropped when that cannot queue either.
    if (_complete.size() >= _limits.maxReadyConnections + 16) {
        guard.unlock();
        ::close(connection.fd);
        return;
    }
    if (_complete.size() >= _limits.maxReadyConnections && connection.refusal == 0)
        connection.refusal = 503;
    _complete.push_back(std::move(connection));
    guard.unlock();
    _ready.notify_one();
}

void GatedHttpServer::workerLoop()
{
    for (;;) {
        Waiting next;
        {
            std::unique_lock guard(_lock);
            // Stopping wins over queued work: a worker finishes the request it has, then leaves
            // the rest for drain() to close.
            _ready.wait(guard, [this] { return _stopping || !_complete.empty(); });
            if (_stopping)
                return;
            next = std::move(_complete.front());
            _complete.pop_front();
        }
        if (next.refusal != 0)
            refuse(next.fd, next.refusal);
        else
            serve(std::move(next));
    }
}

void GatedHttpServer::serve(Waiting connection)
{
    const int fd = connection.fd;
    setBlocking(fd, true);
    // The deadline counts from when the gate took the connection, so time spent on the head and in
    // the queue is used up already. A read timeout of 5 s and 500000 µs becomes 5500 ms.
    HeadFirstStream stream(fd, std::move(connection.head), connection.since + _limits.requestDeadline,
                           int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000), _limits.maxBodyBytes);
    bool closed = false;
    // The true asks httplib to close the connection after this request, so no second one is read
    // from the stream.
    process_request(stream, true, closed, nullptr);
    closeAfterAnswer(fd);
}

} // namespace kestrune::server
