#pragma once

#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kestrune::test {

// One part of a multipart form, in the order it arrived.
struct RecordedPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::multimap<std::string, std::string> params; // query, decoded
    std::string body;                                // raw; empty for a multipart form
    std::vector<RecordedPart> parts;                 // a multipart form's parts

    std::string header(const std::string& name) const;
};

// What the server answers on a route.
struct ScriptedReply {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};
    bool dropConnection = false; // send the headers, then close without the body
};

// A real HTTP server on 127.0.0.1 in its own thread that records requests and answers what
// the test scripted (per method and path; 200 "{}" otherwise).
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    QUrl baseUrl() const;
    int port() const { return _port; }

    void on(const std::string& method, const std::string& path, ScriptedReply reply);
    // Answers computed from each request (runs on the server's thread).
    void on(const std::string& method, const std::string& path, std::function<ScriptedReply(const RecordedRequest&)> responder);
    // Answers every request that no route above matches (200 "{}" unless set).
    void onUnmatched(std::function<ScriptedReply(const RecordedRequest&)> responder);
    size_t requestCount(const std::string& path) const;
    std::vector<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;

private:
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::map<std::string, std::function<ScriptedReply(const RecordedRequest&)>> _replies;
    std::function<ScriptedReply(const RecordedRequest&)> _unmatched;
    std::vector<RecordedRequest> _requests;
};

// A port on 127.0.0.1 that never completes a connection: its listen backlog is full, so the
// kernel drops new connection attempts. For connect time-outs without leaving the machine.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    int port() const { return _port; }

private:
    int _listener = -1;
    std::vector<int> _fillers;
    int _port = 0;
};

// A server that accepts connections and never reads from them, so an upload stalls once the
// socket buffers are full.
class StalledReader {
public:
    StalledReader();
    ~StalledReader();
    int port() const { return _port; }

private:
    int _listener = -1;
    std::thread _thread;
    std::vector<int> _accepted;
    std::mutex _mutex;
    bool _stop = false;
    int _port = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();

} // namespace kestrune::test
