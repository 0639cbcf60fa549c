#include "backend_server.h"
#include "settings.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace kestrune::server;
using Json = nlohmann::ordered_json;

namespace {

// The real server on a free port of 127.0.0.1, with its data in a temporary folder.
struct RunningServer {
    QTemporaryDir data;
    std::unique_ptr<BackendServer> server;
    std::thread thread;
    int port = 0;

    RunningServer()
    {
        ServerSettings settings;
        settings.port = 0;
        settings.dataDir = data.path().toStdString();
        server = std::make_unique<BackendServer>(settings, nullptr);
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
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        return c;
    }
};

Json bodyOf(const httplib::Result& r)
{
    return Json::parse(r->body);
}

Json submission(const std::string& key, const std::string& client, double score, long long attempts = 1)
{
    return Json{{"episode_key", key}, {"client_id", client}, {"display_name", "Learner " + client}, {"score", score},
                {"attempts", attempts}, {"is_guest", true}, {"episode_title", "Talk"}};
}

// Sends raw bytes on a fresh connection and returns what comes back until the server closes
// or goes quiet.
std::string rawExchange(int port, const std::string& request)
{
    httplib::Client probe("127.0.0.1", port);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, size_t(n));
        const auto headerEnd = reply.find("\r\n\r\n");
        const auto lengthAt = reply.find("Content-Length: ");
        if (headerEnd != std::string::npos && lengthAt != std::string::npos && lengthAt < headerEnd) {
            const size_t length = std::stoul(reply.substr(lengthAt + 16));
            if (reply.size() >= headerEnd + 4 + length)
                break;
        }
    }
    ::close(fd);
    return reply;
}

} // namespace

class TestServer : public QObject {
    Q_OBJECT

private slots:
    void settingsFromFileAndEnvironment();
    void healthReadinessAndScoring();
    void errorsAnswerWithADetail();
    void malformedBodies_data();
    void malformedBodies();
    void rankingKeepsTheLatestSubmission();
    void concurrentSubmissionsLoseNothing();
};

void TestServer::settingsFromFileAndEnvironment()
{
    const auto parsed = parseEnvText("# comment\n\nKESTRUNE_PORT=9000\nexport KESTRUNE_HOST = '0.0.0.0'\nAZURE_SPEECH_KEY=\"k=v\"\nbroken line\n");
    QCOMPARE(parsed.at("KESTRUNE_PORT"), std::string("9000"));
    QCOMPARE(parsed.at("KESTRUNE_HOST"), std::string("0.0.0.0"));
    QCOMPARE(parsed.at("AZURE_SPEECH_KEY"), std::string("k=v"));
    QCOMPARE(parsed.size(), 3u);

    QTemporaryDir dir;
    const std::string env = dir.filePath(QStringLiteral(".env")).toStdString();
    {
        QFile file(QString::fromStdString(env));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("KESTRUNE_PORT=9000\nKESTRUNE_DATA_DIR=/srv/data\n");
    }
    const ServerSettings settings = loadSettings(env, {{"KESTRUNE_PORT", "9100"}});
    QCOMPARE(settings.port, 9100);
    QCOMPARE(settings.dataDir, std::string("/srv/data"));
    QCOMPARE(settings.host, std::string("127.0.0.1"));
    QCOMPARE(settings.ytdlp, std::string("yt-dlp"));
    QCOMPARE(loadSettings(dir.filePath(QStringLiteral("missing")).toStdString(), {}).port, 8000);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, loadSettings(env, {{"KESTRUNE_PORT", "80a"}}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, loadSettings(env, {{"KESTRUNE_PORT", "70000"}}));
}

void TestServer::healthReadinessAndScoring()
{
    RunningServer s;
    auto c = s.client();
    auto health = c.Get("/health");
    QVERIFY(health);
    QCOMPARE(health->status, 200);
    QCOMPARE(bodyOf(health)["status"], Json("ok"));

    auto readiness = c.Get("/readiness");
    QCOMPARE(readiness->status, 200);
    const Json r = bodyOf(readiness);
    QCOMPARE(r["azure_speech_configured"], Json(false));
    QCOMPARE(r["azure_speech_reachable"], Json(false));
    QVERIFY(r["azure_speech_region"].is_null());
    QVERIFY(r["azure_speech_error"].is_string());
    QVERIFY(r.contains("scorer"));

    auto assess = c.Post("/assess", "x", "text/plain");
    QCOMPARE(assess->status, 503);
    QVERIFY(bodyOf(assess)["detail"].get<std::string>().find("scorer") != std::string::npos);
}

void TestServer::errorsAnswerWithADetail()
{
    RunningServer s;
    auto c = s.client();
    auto missing = c.Get("/nowhere");
    QCOMPARE(missing->status, 404);
    QCOMPARE(bodyOf(missing)["detail"], Json("Not found: GET /nowhere"));

    // A 20 MB upload is refused from its headers, before the body is read.
    const std::string huge = rawExchange(s.port, "POST /assess HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                                                 "Content-Length: 20971520\r\n\r\n" + std::string(65536, 'a'));
    QVERIFY2(huge.rfind("HTTP/1.1 413", 0) == 0, huge.c_str());
    QVERIFY(Json::parse(huge.substr(huge.find("\r\n\r\n") + 4))["detail"].is_string());

    const std::string hundredKilobytes = "{\"episode_key\":\"" + std::string(100 * 1024, 'k') + "\"}";
    auto large = c.Post("/ranking/submit", hundredKilobytes, "application/json");
    QCOMPARE(large->status, 413);

    auto noKey = c.Get("/ranking");
    QCOMPARE(noKey->status, 400);
    QVERIFY(bodyOf(noKey)["detail"].is_string());
}

void TestServer::malformedBodies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("loc");
    QTest::addColumn<QString>("type");
    QTest::newRow("not JSON") << "{\"episode_key\":" << "body" << "json_invalid";
    QTest::newRow("not an object") << "[1,2]" << "body" << "model_type";
    QTest::newRow("missing member") << R"({"client_id":"c","display_name":"A","score":5,"attempts":1})" << "body.episode_key" << "missing";
    QTest::newRow("score as text") << R"({"episode_key":"k","client_id":"c","display_name":"A","score":"5","attempts":1})" << "body.score" << "float_type";
    QTest::newRow("attempts real") << R"({"episode_key":"k","client_id":"c","display_name":"A","score":5,"attempts":1.5})" << "body.attempts" << "int_type";
    QTest::newRow("score over 100") << R"({"episode_key":"k","client_id":"c","display_name":"A","score":100.5,"attempts":1})" << "body.score" << "value_error";
    QTest::newRow("negative attempts") << R"({"episode_key":"k","client_id":"c","display_name":"A","score":5,"attempts":-1})" << "body.attempts" << "value_error";
    QTest::newRow("blank display name") << R"({"episode_key":"k","client_id":"c","display_name":"   ","score":5,"attempts":1})" << "body.display_name" << "value_error";
    QTest::newRow("display name of 41") << QString(R"({"episode_key":"k","client_id":"c","display_name":"%1","score":5,"attempts":1})").arg(QString(41, QLatin1Char('x'))) << "body.display_name" << "value_error";
    QTest::newRow("empty episode key") << R"({"episode_key":"","client_id":"c","display_name":"A","score":5,"attempts":1})" << "body.episode_key" << "value_error";
    QTest::newRow("guest flag as text") << R"({"episode_key":"k","client_id":"c","display_name":"A","score":5,"attempts":1,"is_guest":"no"})" << "body.is_guest" << "bool_type";
}

void TestServer::malformedBodies()
{
    QFETCH(QString, body);
    QFETCH(QString, loc);
    QFETCH(QString, type);
    RunningServer s;
    auto c = s.client();
    auto r = c.Post("/ranking/submit", body.toStdString(), "application/json");
    QCOMPARE(r->status, 422);
    const Json detail = bodyOf(r)["detail"];
    QVERIFY(detail.is_array());
    QCOMPARE(detail.size(), 1u);
    QStringList path;
    for (const auto& part : detail[0]["loc"])
        path << QString::fromStdString(part.get<std::string>());
    QCOMPARE(path.join(QLatin1Char('.')), loc);
    QCOMPARE(QString::fromStdString(detail[0]["type"].get<std::string>()), type);
    QVERIFY(!detail[0]["msg"].get<std::string>().empty());
    QCOMPARE(bodyOf(c.Get("/ranking?episode_key=k"))["entries"].size(), 0u);
}

void TestServer::rankingKeepsTheLatestSubmission()
{
    RunningServer s;
    auto c = s.client();
    auto post = [&](const Json& body) { return c.Post("/ranking/submit", body.dump(), "application/json")->status; };
    QCOMPARE(post(submission("yt:abc", "a", 70)), 200);
    QCOMPARE(post(submission("yt:abc", "b", 85)), 200);
    QCOMPARE(post(submission("yt:abc", "c", 85)), 200);
    QCOMPARE(post(submission("yt:other", "a", 99)), 200);
    Json latest = submission("yt:abc", "a", 60, 4);
    latest["display_name"] = "  Ann  ";
    latest["is_guest"] = false;
    QCOMPARE(post(latest), 200); // replaces a's 70

    auto r = c.Get("/ranking?episode_key=yt%3Aabc");
    QCOMPARE(r->status, 200);
    const Json board = bodyOf(r);
    QCOMPARE(board["episode_key"], Json("yt:abc"));
    QCOMPARE(board["entries"].size(), 3u);
    QCOMPARE(board["entries"][0]["client_id"], Json("b")); // equal scores: earlier first
    QCOMPARE(board["entries"][1]["client_id"], Json("c"));
    QCOMPARE(board["entries"][2].dump(),
             std::string(R"({"client_id":"a","display_name":"Ann","score":60.0,"attempts":4,"is_guest":false})"));
}

void TestServer::concurrentSubmissionsLoseNothing()
{
    RunningServer s;
    constexpr int clients = 8;
    constexpr int perClient = 250; // 2,000 submissions
    std::atomic<int> failures{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", s.port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            for (int i = 0; i < perClient; ++i) {
                const Json body = submission("ep-" + std::to_string(i % 10), "c" + std::to_string(t) + "-" + std::to_string(i),
                                             double((t * 31 + i * 7) % 101));
                auto r = c.Post("/ranking/submit", body.dump(), "application/json");
                if (!r || r->status != 200)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double seconds = clock.elapsed() / 1000.0;
    qInfo("2000 ranking submissions from 8 clients: %.0f requests/s", clients * perClient / seconds);
    QCOMPARE(failures.load(), 0);
    auto c = s.client();
    size_t total = 0;
    for (int e = 0; e < 10; ++e) {
        const Json board = bodyOf(c.Get(("/ranking?episode_key=ep-" + std::to_string(e)).c_str()));
        QCOMPARE(board["entries"].size(), 100u); // each board holds 200 entries; the answer caps at 100
        double previous = 101;
        for (const auto& entry : board["entries"]) {
            QVERIFY(entry["score"].get<double>() <= previous);
            previous = entry["score"].get<double>();
        }
        total += board["entries"].size();
    }
    QCOMPARE(total, 1000u);
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
