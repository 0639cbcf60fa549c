// Two kestrune-server processes on one PostgreSQL database, as behind a proxy: clients that
// alternate between them see one set of accounts, sessions, failed sign-ins and boards, and
// killing one of them loses nothing it acknowledged.
#include "free_port.h"
#include "database_fixture.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using Json = nlohmann::ordered_json;
using kestrune::server::testing::ScratchDatabase;
using kestrune::server::testing::testDatabaseServer;

using kestrune::server::testing::freePort;

namespace {

constexpr const char* loginKey = "6b6573747275e56520746573742b6b65792b6f6e652b666f722b616c6c2b3031";

// One kestrune-server on a free port of 127.0.0.1, on the shared database.
struct Instance {
    QTemporaryDir home;
    QProcess process;
    int port = 0;
    QByteArray said;

    explicit Instance(const std::string& databaseUrl)
    {
        port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_PORT", QString::number(port));
        env.insert("KESTRUNE_DATA_DIR", home.filePath("data"));
        env.insert("KESTRUNE_CAPTIONS_DIR", home.filePath("captions"));
        env.insert("KESTRUNE_DATABASE_URL", QString::fromStdString(databaseUrl));
        env.insert("KESTRUNE_LOGIN_KEY", loginKey);
        // Every learner of this test registers from one address; the per-address limit is not
        // what it measures.
        env.insert("KESTRUNE_REGISTRATIONS_PER_HOUR", "100000");
        // Scoring is each instance's own and not under test: an Azure scorer that is never called
        // spares loading the offline scorer's model at every start.
        env.insert("AZURE_SPEECH_KEY", "never-used");
        env.insert("AZURE_SPEECH_REGION", "never-used");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.setReadChannel(QProcess::StandardError);
        // Gone with this test, also when it crashes.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(KESTRUNE_SERVER_BINARY, {});
        QElapsedTimer waited;
        waited.start();
        while (!said.contains("listening on") && waited.elapsed() < 120000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(500);
            said += process.readAllStandardError();
        }
    }
    ~Instance()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(15000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    bool listening() const { return said.contains("listening on"); }
};

// A client that alternates between the two servers; a request that gets no answer (its server
// is gone) goes to the other one, until it is answered or a generous deadline passes.
class Learner {
public:
    explicit Learner(const std::array<std::atomic<int>, 2>& ports, int first) : _ports(ports), _next(first) {}

    httplib::Result post(const std::string& path, const Json& body, const std::string& token = {}, int* servedBy = nullptr)
    {
        return send(servedBy, [&](httplib::Client& c) {
            httplib::Headers headers;
            if (!token.empty())
                headers.emplace("Authorization", "Bearer " + token);
            return c.Post(path.c_str(), headers, body.dump(), "application/json");
        });
    }
    httplib::Result get(const std::string& path, const std::string& token = {}, int* servedBy = nullptr)
    {
        return send(servedBy, [&](httplib::Client& c) {
            httplib::Headers headers;
            if (!token.empty())
                headers.emplace("Authorization", "Bearer " + token);
            return c.Get(path.c_str(), headers);
        });
    }
    // Whether the last request needed another try on the other server.
    bool retried() const { return _retried; }

private:
    template <class Request>
    httplib::Result send(int* servedBy, Request request)
    {
        _retried = false;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const int server = _next;
            _next ^= 1;
            httplib::Client c("127.0.0.1", _ports[size_t(server)].load());
            c.set_connection_timeout(5, 0);
            c.set_read_timeout(60, 0);
            auto r = request(c);
            if (r || waited.elapsed() > 60000) {
                if (servedBy)
                    *servedBy = server;
                return r;
            }
            _retried = true;
        }
    }

    const std::array<std::atomic<int>, 2>& _ports;
    int _next;
    bool _retried = false;
};

Json bodyOf(const httplib::Result& r)
{
    return Json::parse(r->body);
}

} // namespace

class TestServerInstances : public QObject {
    Q_OBJECT

private slots:
    void twoServersShareOneDatabase();
};

void TestServerInstances::twoServersShareOneDatabase()
{
    if (testDatabaseServer().empty())
        QSKIP("KESTRUNE_TEST_DATABASE_URL is not set: no PostgreSQL server to test against (scripts/test starts one)");
    ScratchDatabase database;
    std::array<std::unique_ptr<Instance>, 2> servers;
    std::array<std::atomic<int>, 2> ports;
    for (size_t i = 0; i < 2; ++i) {
        servers[i] = std::make_unique<Instance>(database.url());
        QVERIFY2(servers[i]->listening(), servers[i]->said.constData());
        ports[i] = servers[i]->port;
    }
    // The log names the database without its password (the test's has none, and names a user).
    QVERIFY2(servers[0]->said.contains("accounts and rankings in postgresql://"), servers[0]->said.constData());

    // Eight learners, each sending 250 ranking submissions (guest ids of its own, each put five
    // times, the latest winning) and 25 registrations, each followed by a log-in on the other
    // server and a look at the account with that session on the first. Half-way through the
    // submissions the second server is killed.
    constexpr int learners = 8, submissions = 250, registrations = 25;
    std::atomic<int> acknowledged{0};
    std::atomic<bool> killed{false};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard guard(failuresLock);
        failures.push_back(what);
    };
    std::vector<std::map<std::pair<std::string, std::string>, double>> expected(learners);
    const pid_t victim = pid_t(servers[1]->process.processId());
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < learners; ++t)
        threads.emplace_back([&, t] {
            Learner learner(ports, t % 2);
            const std::string secret = "secret-of-learner-" + std::to_string(t) + "-0123456789";
            for (int i = 0; i < submissions; ++i) {
                const int j = i % 50;
                const std::string episode = "ep-" + std::to_string(j % 10), client = "g" + std::to_string(t) + "-" + std::to_string(j);
                const double score = double((t * 37 + i * 11) % 1000) / 10;
                const Json body{{"episode_key", episode}, {"client_id", client}, {"display_name", "Learner " + client},
                                {"score", score}, {"attempts", i / 50 + 1}, {"is_guest", true}, {"episode_title", "Talk"},
                                {"client_secret", secret}};
                auto r = learner.post("/ranking/submit", body);
                if (!r || r->status != 200) {
                    fail("submission " + client + ": " + (r ? std::to_string(r->status) + " " + r->body : "no answer"));
                    continue;
                }
                expected[size_t(t)][{episode, client}] = score;
                if (++acknowledged == learners * submissions / 2 && !killed.exchange(true))
                    ::kill(victim, SIGKILL);
                if (i % 10 != 9)
                    continue;
                const int n = i / 10;
                if (n >= registrations)
                    continue;
                const std::string name = "learner_" + std::to_string(t) + "_" + std::to_string(n);
                const Json account{{"email", name + "@example.org"}, {"username", name}, {"password", "correct horse " + name}};
                int registeredOn = 0;
                auto made = learner.post("/auth/register", account, {}, &registeredOn);
                // A register retried on the other server after its first went unanswered may
                // find the account its first try made: the log-in below proves it either way.
                if (!made || (made->status != 200 && !(made->status == 409 && learner.retried()))) {
                    fail("register " + name + ": " + (made ? std::to_string(made->status) + " " + made->body : "no answer"));
                    continue;
                }
                auto in = learner.post("/auth/login", Json{{"login", name}, {"password", "correct horse " + name}});
                if (!in || in->status != 200) {
                    fail("log-in " + name + ": " + (in ? std::to_string(in->status) + " " + in->body : "no answer"));
                    continue;
                }
                auto me = learner.get("/auth/me", bodyOf(in)["session_token"]);
                if (!me || me->status != 200 || bodyOf(me)["user"]["username"] != name)
                    fail("the session of " + name + " on the other server: " + (me ? std::to_string(me->status) : "no answer"));
            }
        });
    for (auto& thread : threads)
        thread.join();
    qInfo("2,000 submissions and 200 registrations with log-ins over two servers, one killed: %.1f s", clock.elapsed() / 1000.0);
    QVERIFY(killed);
    QVERIFY(servers[1]->process.waitForFinished(10000));
    QCOMPARE(servers[1]->process.exitStatus(), QProcess::CrashExit);
    QVERIFY2(failures.empty(), failures.empty() ? "" : (std::to_string(failures.size()) + " failed, first: " + failures[0]).c_str());

    // The killed server comes back (on another port); both answer alike from here.
    servers[1] = std::make_unique<Instance>(database.url());
    QVERIFY2(servers[1]->listening(), servers[1]->said.constData());
    ports[1] = servers[1]->port;
    httplib::Client a("127.0.0.1", ports[0]), b("127.0.0.1", ports[1]);
    for (httplib::Client* c : {&a, &b})
        c->set_read_timeout(60, 0);

    // Every acknowledged submission is there, each guest once per board, and both servers show
    // the same boards.
    for (int e = 0; e < 10; ++e) {
        const std::string path = "/ranking?episode_key=ep-" + std::to_string(e);
        auto fromA = a.Get(path.c_str());
        auto fromB = b.Get(path.c_str());
        QVERIFY(fromA && fromB);
        QCOMPARE(fromA->status, 200);
        QCOMPARE(fromA->body, fromB->body);
        const Json board = bodyOf(fromA)["entries"];
        QCOMPARE(board.size(), size_t(learners * 5)); // 50 guests per learner over 10 episodes
        std::set<std::string> names;
        double previous = 101;
        for (const Json& entry : board) {
            names.insert(entry["display_name"].get<std::string>());
            QVERIFY(entry["score"].get<double>() <= previous);
            previous = entry["score"].get<double>();
        }
        QCOMPARE(names.size(), board.size());
    }
    for (int t = 0; t < learners; ++t)
        for (const auto& [key, score] : expected[size_t(t)]) {
            const std::string path = "/ranking?episode_key=" + key.first + "&client_id=" + key.second;
            bool found = false;
            const Json board = bodyOf(t % 2 ? b.Get(path.c_str()) : a.Get(path.c_str()))["entries"];
            for (const Json& entry : board)
                if (entry.value("client_id", "") == key.second) {
                    found = true;
                    QCOMPARE(entry["score"].get<double>(), score);
                }
            QVERIFY2(found, key.second.c_str());
        }
    {
        pqxx::connection c(database.url());
        pqxx::work tx(c);
        const pqxx::row counts = tx.exec1("SELECT COUNT(*), COUNT(DISTINCT username_key), COUNT(DISTINCT email_key) FROM accounts");
        QCOMPARE(counts[0].as<int>(), learners * registrations);
        QCOMPARE(counts[1].as<int>(), learners * registrations);
        QCOMPARE(counts[2].as<int>(), learners * registrations);
        QCOMPARE(tx.exec1("SELECT COUNT(*) FROM guest_secrets")[0].as<int>(), learners * 50);
    }

    // One username registered on both servers at once: one account.
    for (int n = 0; n < 4; ++n) {
        const Json account{{"email", "same" + std::to_string(n) + "@example.org"}, {"username", "same_" + std::to_string(n)},
                           {"password", "correct horse"}};
        std::array<int, 2> statuses{};
        std::thread other([&] { statuses[1] = b.Post("/auth/register", account.dump(), "application/json")->status; });
        statuses[0] = a.Post("/auth/register", account.dump(), "application/json")->status;
        other.join();
        std::sort(statuses.begin(), statuses.end());
        QCOMPARE(statuses, (std::array<int, 2>{200, 409}));
    }

    // Failed log-ins count across both servers; a session ended on one is ended on the other.
    auto made = a.Post("/auth/register", Json{{"email", "lim@example.org"}, {"username", "lim_1"}, {"password", "good password"}}.dump(),
                       "application/json");
    QCOMPARE(made->status, 200);
    const std::string token = bodyOf(made)["session_token"];
    auto login = [](httplib::Client& c, const std::string& password) {
        return c.Post("/auth/login", Json{{"login", "lim_1"}, {"password", password}}.dump(), "application/json")->status;
    };
    for (int i = 0; i < 10; ++i)
        QCOMPARE(login(i % 2 ? b : a, "bad password"), 401);
    // Past the limit, counted across both servers, each attempt waits; the owner still gets in.
    for (httplib::Client* server : {&a, &b}) {
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(login(*server, "good password"), 200);
        QVERIFY(waited.elapsed() >= 2000);
    }
    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    QCOMPARE(a.Get("/auth/me", bearer)->status, 200);
    QCOMPARE(b.Post("/auth/logout", bearer, "", "application/json")->status, 200);
    QCOMPARE(a.Get("/auth/me", bearer)->status, 401);
}

QTEST_GUILESS_MAIN(TestServerInstances)
#include "tst_server_instances.moc"
