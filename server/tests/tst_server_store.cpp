// The stores of accounts and rankings, one table of cases run against each engine: the SQLite
// file of one server and a PostgreSQL database that servers share.
#include "base/problem.h"
#include "database_fixture.h"
#include "store/data_files.h"
#include "store/storage.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

using namespace kestrune::server;
using kestrune::server::testing::ScratchDatabase;
using kestrune::server::testing::testDatabaseServer;

namespace {

// An engine with an empty database. For PostgreSQL, `second` is another server's storage on the
// same database (what a second instance would open); for SQLite it is the same storage.
struct Engine {
    QTemporaryDir dir;
    std::unique_ptr<ScratchDatabase> database;
    std::unique_ptr<Storage> first;
    std::unique_ptr<Storage> other;

    explicit Engine(const QString& name)
    {
        if (name == "postgresql") {
            database = std::make_unique<ScratchDatabase>();
            first = openStorage(database->url(), dir.path().toStdString());
            other = openStorage(database->url(), dir.path().toStdString());
        } else {
            first = openStorage("", dir.path().toStdString());
        }
    }
    Storage& second() { return other ? *other : *first; }
};

// Skips a PostgreSQL row when no test database server is given.
#define ENGINE_OR_SKIP(name)                                                                                                                \
    if ((name) == "postgresql" && testDatabaseServer().empty())                                                                            \
        QSKIP("KESTRUNE_TEST_DATABASE_URL is not set: no PostgreSQL server to test against (scripts/test starts one)");                   \
    Engine fixture(name)

BoardEntry entry(const std::string& episode, const std::string& client, double score, long long attempts = 1, bool guest = true)
{
    return BoardEntry{episode, "Talk", RankingRow{client, "Learner " + client, score, attempts, guest}};
}

void put(Storage& s, const BoardEntry& e)
{
    s.ranking().transaction([&](RankingStore::Transaction& tx) { tx.put(e); });
}

std::vector<std::string> clientsOn(Storage& s, const std::string& episode, int limit = 100)
{
    std::vector<std::string> ids;
    for (const RankingRow& row : s.ranking().board(episode, limit))
        ids.push_back(row.clientId);
    return ids;
}

NewAccount newAccount(const std::string& id, const std::string& email, const std::string& username)
{
    std::string emailKey = email, usernameKey = username;
    std::transform(emailKey.begin(), emailKey.end(), emailKey.begin(), ::tolower);
    std::transform(usernameKey.begin(), usernameKey.end(), usernameKey.begin(), ::tolower);
    return NewAccount{Account{id, email, username, true}, emailKey, usernameKey, "hash-of-" + id, 1000};
}

StoredSession session(const std::string& token, const std::string& userId, std::int64_t expiresAt = 5000)
{
    return StoredSession{token, userId, expiresAt};
}

// The cases. Each writes through `a` and reads through `b`: two servers on PostgreSQL.
void boardOrder(Storage& a, Storage& b)
{
    // Better scores first, equal scores in submission order; a resubmission replaces the entry
    // and counts as submitted last. Scores that differ in their last bits stay apart.
    put(a, entry("k", "early", 85));
    put(b, entry("k", "best", 99.5));
    put(a, entry("k", "late", 85));
    put(b, entry("k", "third", 1.0 / 3));
    put(a, entry("k", "third-plus", 1.0 / 3 + 1e-15));
    put(b, entry("k", "moved", 10));
    put(a, entry("k", "moved", 85, 7)); // now after "late"
    put(b, entry("other", "early", 12));
    QCOMPARE(clientsOn(b, "k"), (std::vector<std::string>{"best", "early", "late", "moved", "third-plus", "third"}));
    QCOMPARE(clientsOn(a, "k", 2), (std::vector<std::string>{"best", "early"}));
    const std::vector<RankingRow> rows = b.ranking().board("k", 100);
    QCOMPARE(rows[3].attempts, 7LL);
    QCOMPARE(rows[5].score, 1.0 / 3); // exactly the double that was put
    QCOMPARE(rows[4].score, 1.0 / 3 + 1e-15);
    const auto place = b.ranking().standing("k", "moved");
    QVERIFY(place);
    QCOMPARE(place->place, 4LL);
    QCOMPARE(place->row.displayName, std::string("Learner moved"));
    QCOMPARE(b.ranking().standing("k", "third")->place, 6LL);
    QVERIFY(!b.ranking().standing("k", "nobody"));
    QVERIFY(!b.ranking().standing("none", "early"));
    QVERIFY(b.ranking().board("none", 100).empty());
}

void textRoundTrips(Storage& a, Storage& b)
{
    BoardEntry e = entry("yt:ünï/☃?&'\"", "g-ü", 50);
    e.row.displayName = "Zoë 🎧 O'Brien; DROP TABLE accounts; --";
    e.episodeTitle = std::string(300, 'x');
    put(a, e);
    const auto rows = b.ranking().board(e.episodeKey, 100);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].displayName, e.row.displayName);
    QCOMPARE(rows[0].clientId, e.row.clientId);
    QVERIFY(b.accounts().addAccount(newAccount("u_1", "o'brien@example.org", "o_brien"), session("t1", "u_1")) == AccountStore::Added::added);
    QVERIFY(a.accounts().findForLogin("o'brien@example.org"));
}

void secretsAndMoves(Storage& a, Storage& b)
{
    a.ranking().transaction([](RankingStore::Transaction& tx) {
        QVERIFY(!tx.secretHash("g-1"));
        tx.claim("g-1", "hash-1");
        tx.put(entry("e1", "g-1", 80, 2));
        tx.put(entry("e2", "g-1", 60, 2));
        tx.put(entry("e3", "g-1", 70, 2));
    });
    put(b, entry("e1", "tie", 80)); // after g-1's 80: the moved entry keeps its place before it
    put(b, entry("e2", "u_ann", 75, 5, false));
    put(a, entry("e3", "u_ann", 50, 5, false));
    put(a, entry("e1", "g-other", 10));
    size_t moved = 0;
    b.ranking().transaction([&](RankingStore::Transaction& tx) {
        QCOMPARE(tx.secretHash("g-1"), std::optional<std::string>("hash-1"));
        moved = tx.moveEntries("g-1", "u_ann", "ann");
    });
    QCOMPARE(moved, size_t(3));
    a.ranking().transaction([](RankingStore::Transaction& tx) { QVERIFY(!tx.secretHash("g-1")); });
    QCOMPARE(clientsOn(a, "e1"), (std::vector<std::string>{"u_ann", "tie", "g-other"}));
    // Per episode the better score stays, with its attempts; a new entry takes the name given.
    for (const auto& [episode, score, attempts, name] : {std::tuple{"e1", 80.0, 2LL, "ann"}, std::tuple{"e2", 75.0, 5LL, "Learner u_ann"},
                                                         std::tuple{"e3", 70.0, 2LL, "Learner u_ann"}}) {
        const auto rows = a.ranking().board(episode, 100);
        const auto it = std::find_if(rows.begin(), rows.end(), [](const RankingRow& r) { return r.clientId == "u_ann"; });
        QVERIFY2(it != rows.end(), episode);
        QCOMPARE(it->score, score);
        QCOMPARE(it->attempts, attempts);
        QCOMPARE(it->displayName, std::string(name));
        QVERIFY(!it->isGuest);
        QVERIFY(std::none_of(rows.begin(), rows.end(), [](const RankingRow& r) { return r.clientId == "g-1"; }));
    }
}

void failedTransactionKeepsNothing(Storage& a, Storage& b)
{
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, a.ranking().transaction([](RankingStore::Transaction& tx) {
        tx.claim("g-1", "hash-1");
        tx.put(entry("k", "g-1", 50));
        throw std::runtime_error("refused");
    }));
    QVERIFY(b.ranking().board("k", 100).empty());
    b.ranking().transaction([](RankingStore::Transaction& tx) { QVERIFY(!tx.secretHash("g-1")); });
}

void accountsAndSessions(Storage& a, Storage& b)
{
    using Added = AccountStore::Added;
    QVERIFY(a.accounts().addAccount(newAccount("u_1", "Ann@Example.org", "Ann_1"), session("t1", "u_1")) == Added::added);
    QVERIFY(b.accounts().addAccount(newAccount("u_2", "ANN@example.org", "other"), session("t2", "u_2")) == Added::emailTaken);
    QVERIFY(b.accounts().addAccount(newAccount("u_3", "x@y.z", "ANN_1"), session("t3", "u_3")) == Added::usernameTaken);
    // Nothing of a refused account is kept: not its session either.
    QVERIFY(!a.accounts().hasAccount("u_2"));
    QVERIFY(!a.accounts().accountForSession("t2", 0));
    for (const char* key : {"ann@example.org", "ann_1"}) {
        const auto found = b.accounts().findForLogin(key);
        QVERIFY2(found, key);
        QCOMPARE(found->account.userId, std::string("u_1"));
        QCOMPARE(found->account.email, std::string("Ann@Example.org"));
        QCOMPARE(found->passwordHash, std::string("hash-of-u_1"));
    }
    QVERIFY(!b.accounts().findForLogin("Ann_1")); // keys are lower case
    QVERIFY(b.accounts().hasAccount("u_1"));

    // A session kept by one server opens on the other until it expires or is revoked.
    b.accounts().addSession(session("t4", "u_1", 2000));
    QCOMPARE(a.accounts().accountForSession("t1", 4999)->username, std::string("Ann_1"));
    QVERIFY(!a.accounts().accountForSession("t1", 5000));
    QVERIFY(a.accounts().accountForSession("t4", 1999));
    a.accounts().revokeSession("t4");
    QVERIFY(!b.accounts().accountForSession("t4", 0));
    QVERIFY(b.accounts().accountForSession("t1", 0));

    // Pruning drops what has ended, for anyone, and of the learner's live sessions all but the
    // latest few.
    QVERIFY(a.accounts().addAccount(newAccount("u_4", "bo@b.c", "bo_b"), session("t5", "u_4", 1000)) == Added::added);
    for (int i = 0; i < 3; ++i)
        b.accounts().addSession(session("t1-" + std::to_string(i), "u_1", 6000 + i));
    a.accounts().pruneSessions("u_1", 1500, 2);
    for (const char* gone : {"t1", "t1-0", "t4", "t5"})
        QVERIFY2(!b.accounts().accountForSession(gone, 0), gone);
    for (const char* kept : {"t1-1", "t1-2"})
        QVERIFY2(b.accounts().accountForSession(kept, 1500), kept);
}

void failedLoginWindow(Storage& a, Storage& b)
{
    // Failures through either server count together, up to the limit; the window forgets them;
    // a failure taken back frees its place.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        const auto id = (i % 2 ? b : a).accounts().noteFailedLogin("s", 100 + i, 0, 3);
        QVERIFY(id);
        ids.push_back(*id);
    }
    QCOMPARE(std::set<std::int64_t>(ids.begin(), ids.end()).size(), size_t(3));
    QVERIFY(!a.accounts().noteFailedLogin("s", 103, 0, 3));
    QVERIFY(b.accounts().noteFailedLogin("another subject", 103, 0, 3));
    a.accounts().forgetFailedLogin(ids[1]);
    QVERIFY(b.accounts().noteFailedLogin("s", 104, 0, 3));
    QVERIFY(!b.accounts().noteFailedLogin("s", 104, 0, 3));
    // Past the window of the first failure (at 100) one place is free again.
    QVERIFY(a.accounts().noteFailedLogin("s", 200, 100, 3));
    QVERIFY(!a.accounts().noteFailedLogin("s", 200, 100, 3));
    // Counted without a write, within the window; forgotten past it.
    QCOMPARE(b.accounts().failedLogins("s", 100), 3);
    QCOMPARE(b.accounts().failedLogins("s", 103), 2);
    QCOMPARE(b.accounts().failedLogins("nobody", 0), 0);
    a.accounts().forgetFailedLoginsBefore(104);
    QCOMPARE(b.accounts().failedLogins("s", 0), 1);
    QCOMPARE(b.accounts().failedLogins("another subject", 0), 0);
}

const std::map<QString, std::function<void(Storage&, Storage&)>> cases = {
    {"board order and places", boardOrder},
    {"text and numbers round trip", textRoundTrips},
    {"secrets and moves", secretsAndMoves},
    {"a failed transaction keeps nothing", failedTransactionKeepsNothing},
    {"accounts and sessions", accountsAndSessions},
    {"failed login window", failedLoginWindow},
};

void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    for (const char* engine : {"sqlite", "postgresql"})
        QTest::newRow(engine) << engine;
}

} // namespace

class TestServerStore : public QObject {
    Q_OBJECT

private slots:
    void storeCases_data();
    void storeCases();
    void parallelWritesLoseNothing_data() { addEngineRows(); }
    void parallelWritesLoseNothing();
    void databaseUrls_data();
    void databaseUrls();
    void laterSchemaIsLeftAlone();
    void textWithNulIsRefusedWhole();
    void serversAgreeOnTheLoginKey();
};

void TestServerStore::storeCases_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("name");
    for (const char* engine : {"sqlite", "postgresql"})
        for (const auto& [name, run] : cases)
            QTest::newRow(qPrintable(QString(engine) + ": " + name)) << QString(engine) << name;
}

void TestServerStore::storeCases()
{
    QFETCH(QString, engine);
    QFETCH(QString, name);
    ENGINE_OR_SKIP(engine);
    cases.at(name)(*fixture.first, fixture.second());
}

// Eight threads, alternating between two servers where the engine has them: upserts, first
// claims of one guest id, one username taken by many, and failed logins of one subject.
void TestServerStore::parallelWritesLoseNothing()
{
    QFETCH(QString, engine);
    ENGINE_OR_SKIP(engine);
    constexpr int threads = 8, perThread = 60;
    std::atomic<int> claims{0}, added{0}, noted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Storage& s = t % 2 ? fixture.second() : *fixture.first;
            // Client j of the thread is put three times (i = j, j + 20, j + 40) on episode j % 3.
            for (int i = 0; i < perThread; ++i)
                put(s, entry("ep-" + std::to_string(i % 20 % 3), "c" + std::to_string(t) + "-" + std::to_string(i % 20), double(i)));
            s.ranking().transaction([&](RankingStore::Transaction& tx) {
                if (!tx.secretHash("g-race")) {
                    tx.claim("g-race", "hash-" + std::to_string(t));
                    ++claims;
                }
            });
            const std::string id = "u_" + std::to_string(t);
            if (s.accounts().addAccount(newAccount(id, id + "@example.org", "same_name"), session("t" + id, id)) == AccountStore::Added::added)
                ++added;
            for (int i = 0; i < 3; ++i)
                if (s.accounts().noteFailedLogin("subject", 100, 0, 10))
                    ++noted;
        });
    for (auto& w : workers)
        w.join();
    // A claim the transaction saw as its own is the only one: retried ones saw the winner.
    QCOMPARE(claims.load(), 1);
    QCOMPARE(added.load(), 1);
    QCOMPARE(noted.load(), 10);
    // Every (episode, client) pair once, each with its last score, the same from either server.
    size_t total = 0;
    for (int e = 0; e < 3; ++e) {
        const auto rows = fixture.second().ranking().board("ep-" + std::to_string(e), 1000);
        std::set<std::string> ids;
        for (const RankingRow& row : rows) {
            ids.insert(row.clientId);
            const int j = std::stoi(row.clientId.substr(row.clientId.find('-') + 1));
            QCOMPARE(j % 3, e);
            QCOMPARE(row.score, double(j + 40));
        }
        QCOMPARE(ids.size(), rows.size());
        QCOMPARE(clientsOn(*fixture.first, "ep-" + std::to_string(e), 1000), clientsOn(fixture.second(), "ep-" + std::to_string(e), 1000));
        total += rows.size();
    }
    QCOMPARE(total, size_t(threads * 20));
}

void TestServerStore::databaseUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("masked");
    QTest::newRow("user and password") << "postgresql://kestrune:s3cr%40t@db.example.org:5432/kestrune"
                                       << "postgresql://kestrune:***@db.example.org:5432/kestrune";
    QTest::newRow("an @ in the password") << "postgres://k:p@ss@db/k?sslmode=require" << "postgres://k:***@db/k?sslmode=require";
    QTest::newRow("password parameter") << "postgresql:///k?host=/run/pg&password=hunter22&user=k"
                                        << "postgresql:///k?host=/run/pg&password=***&user=k";
    QTest::newRow("user only") << "postgresql://k@db/k" << "postgresql://k@db/k";
    QTest::newRow("socket") << "postgresql:///kestrune?host=/tmp/pg" << "postgresql:///kestrune?host=/tmp/pg";
}

void TestServerStore::databaseUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, masked);
    QVERIFY(namesPostgres(url.toStdString()));
    QCOMPARE(QString::fromStdString(maskedDatabaseUrl(url.toStdString())), masked);
    // A URL of no engine is refused, without its password in the message.
    QTemporaryDir dir;
    try {
        openStorage("mysql://k:hunter22@db/k", dir.path().toStdString());
        QFAIL("a mysql:// URL was accepted");
    } catch (const std::invalid_argument& e) {
        QVERIFY(std::string(e.what()).find("hunter22") == std::string::npos);
        QVERIFY(std::string(e.what()).find("postgresql://") != std::string::npos);
    }
}

void TestServerStore::laterSchemaIsLeftAlone()
{
    ENGINE_OR_SKIP(QString("postgresql"));
    fixture.first.reset();
    fixture.other.reset();
    {
        pqxx::connection c(fixture.database->url());
        pqxx::work tx(c);
        tx.exec("UPDATE kestrune_meta SET value = '99' WHERE name = 'schema_version'");
        tx.exec("INSERT INTO guest_secrets VALUES ('g-kept', 'h')");
        tx.commit();
    }
    try {
        openStorage(fixture.database->url(), fixture.dir.path().toStdString());
        QFAIL("a database of a later schema was opened");
    } catch (const std::runtime_error& e) {
        QVERIFY2(std::string(e.what()).find("newer than this server's") != std::string::npos, e.what());
    }
    pqxx::connection c(fixture.database->url());
    pqxx::work tx(c);
    QCOMPARE(tx.exec("SELECT value FROM kestrune_meta WHERE name = 'schema_version'")[0][0].as<std::string>(), std::string("99"));
    QCOMPARE(tx.exec("SELECT COUNT(*) FROM guest_secrets")[0][0].as<int>(), 1);
}

// libpq would cut such text at the NUL and keep it under a shorter name: another guest's.
void TestServerStore::textWithNulIsRefusedWhole()
{
    ENGINE_OR_SKIP(QString("postgresql"));
    put(*fixture.first, entry("k", "g-1", 40));
    const std::string cut("g-1\0x", 5);
    QVERIFY_THROWS_EXCEPTION(Problem, put(*fixture.first, entry("k", cut, 90)));
    QVERIFY_THROWS_EXCEPTION(Problem, fixture.first->ranking().transaction([&](RankingStore::Transaction& tx) { tx.secretHash(cut); }));
    QVERIFY_THROWS_EXCEPTION(Problem, fixture.first->accounts().findForLogin(cut));
    const auto rows = fixture.second().ranking().board("k", 100);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].score, 40.0);
}

void TestServerStore::serversAgreeOnTheLoginKey()
{
    ENGINE_OR_SKIP(QString("postgresql"));
    const std::string key(32, 'k');
    fixture.first->agreeOnLoginKey(loginKeyCheck(key));
    fixture.second().agreeOnLoginKey(loginKeyCheck(key));
    QVERIFY(loginKeyCheck(key).find("kkkk") == std::string::npos);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, fixture.second().agreeOnLoginKey(loginKeyCheck(std::string(32, 'x'))));
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
