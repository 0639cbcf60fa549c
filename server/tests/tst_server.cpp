#include "base/wav_audio.h"
#include "domain/accounts.h"
#include "domain/assessor.h"
#include "domain/captions.h"
#include "http/assessment_json.h"
#include "http/backend_server.h"
#include "http/captions_answer.h"
#include "http/settings.h"
#include "scoring/azure_scorer.h"
#include "scoring/local_scorer.h"
#include "scoring/scoring_gate.h"
#include "scoring/scoring_model.h"

#include "running_server.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace kestrune::server;
using Json = nlohmann::ordered_json;

namespace {

using test_support::RunningServer;
using test_support::SharedLocalScorer;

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

std::string fixtureBytes(const char* name)
{
    std::ifstream file(std::string(KESTRUNE_SERVER_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

const char* speechFixture = "speech-he-wants-to-be-a-farmer.wav";
const char* speechText = "He wants to be a farmer.";

httplib::Result postAssess(httplib::Client& c, const std::string& wav, const std::string& text)
{
    httplib::MultipartFormDataItems form = {
        {"reference_text", text, "", ""},
        {"locale", "en-US", "", ""},
        {"audio", wav, "take.wav", "audio/x-wav"},
    };
    return c.Post("/assess", form);
}

// The answer's shape: the members in order, reals for scores, integers for milliseconds, and
// the name of the scorer that answered.
void checkAssessAnswer(const Json& a, size_t words)
{
    const std::vector<std::string> members = {"pronunciation_score", "fluency_score", "accuracy_score", "words", "recognized_text", "scorer"};
    std::vector<std::string> keys;
    for (const auto& item : a.items())
        keys.push_back(item.key());
    QCOMPARE(keys, members);
    for (const char* key : {"pronunciation_score", "fluency_score", "accuracy_score"}) {
        QVERIFY2(a[key].is_number_float(), key);
        QVERIFY(a[key].get<double>() >= 0 && a[key].get<double>() <= 100);
    }
    QVERIFY(a["recognized_text"].is_string() || a["recognized_text"].is_null());
    QVERIFY(a["scorer"] == "local" || a["scorer"] == "azure");
    QCOMPARE(a["words"].size(), words);
    for (const Json& w : a["words"]) {
        QVERIFY(w["word"].is_string());
        QVERIFY(w["accuracy"].is_number_float());
        QVERIFY(w["offset_ms"].is_null() || w["offset_ms"].is_number_integer());
        QVERIFY(w["duration_ms"].is_null() || w["duration_ms"].is_number_integer());
        QVERIFY(w["phonemes"].is_array());
        for (const Json& p : w["phonemes"]) {
            QVERIFY(p["phoneme"].is_string());
            QVERIFY(p["accuracy"].is_number_float());
        }
    }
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
    void rankingSubmitsProveTheirSender_data();
    void rankingSubmitsProveTheirSender();
    void rankingListsTheAskingClientPastTheCap();
    void rankingNamesOnlyTheAskersClientId();
    void guestSubmissionsProveTheirSecret_data();
    void guestSubmissionsProveTheirSecret();
    void parallelFirstClaimsLeaveOneSecret();
    void guestEntriesMoveToTheAccount_data();
    void guestEntriesMoveToTheAccount();
    void oldClientsSignInAsBefore();
    void databaseOfTheOldSchemaOpensWithItsRows();
    void databaseOfTheUnnumberedSchemaKeepsEveryRow();
    void databaseOfALaterSchemaIsLeftAlone();
    void accountFlows();
    void registrationRules_data();
    void registrationRules();
    void failedLoginsAreLimited();
    void embedPage_data();
    void embedPage();
    void testVideosPageAndRanges();
    void captionsBecomeSentences();
    void json3WordTimings();
    void metadataAndCaptionsFromTheFolder();
    void captionsThroughYtDlp();
    void localScoring();
    void assessRefusals_data();
    void assessRefusals();
    void recordingsWithoutSpeechAreRefused_data();
    void recordingsWithoutSpeechAreRefused();
    void localScorerHearsNoWordsInNoise();
    void localScorerMarksTheReplacedWord_data();
    void localScorerMarksTheReplacedWord();
    void localScorerWeighsEachWordAgainstItsRival();
    void localScorerLeavesOutSymbols();
    void localScorerFallsBackWhenTheAlignmentFails();
    void scoringModelAgreesWithItsTraining();
    void scoringModelRefusesWhatItCannotRead_data();
    void scoringModelRefusesWhatItCannotRead();
    void phonemesSayWhatWasHeardOnTheWire();
    void squeezedNeighboursAreGivenBack_data();
    void squeezedNeighboursAreGivenBack();
    void scoringTurnsAreBounded();
    void decoderPoolsStayWithinTheirLimit();
    void sharedSenoneScoresScoreAlike();
    void senoneDirsOfEndedServersGo();
    void azureMapping();
    void azureFailures();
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
    // The contract's "status" first, then what answers.
    QCOMPARE(health->body, std::string(R"({"status":"ok","service":"kestrune-server","version":")") + KESTRUNE_SERVER_VERSION + "\"}");
    QVERIFY(!std::string(KESTRUNE_SERVER_VERSION).empty());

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
    const Json fields = bodyOf(r)["fields"];
    QVERIFY(fields.is_array());
    QCOMPARE(fields.size(), 1u);
    QStringList path;
    for (const auto& part : fields[0]["loc"])
        path << QString::fromStdString(part.get<std::string>());
    QCOMPARE(path.join(QLatin1Char('.')), loc);
    QCOMPARE(QString::fromStdString(fields[0]["type"].get<std::string>()), type);
    QVERIFY(!fields[0]["msg"].get<std::string>().empty());
    // The detail is the field's own sentence, readable as it stands.
    QCOMPARE(bodyOf(r)["detail"], fields[0]["msg"]);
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
    QCOMPARE(post(latest), 200); // replaces a's 70

    auto r = c.Get("/ranking?episode_key=yt%3Aabc");
    QCOMPARE(r->status, 200);
    const Json board = bodyOf(r);
    QCOMPARE(board["episode_key"], Json("yt:abc"));
    QCOMPARE(board["entries"].size(), 3u);
    QCOMPARE(board["entries"][0]["display_name"], Json("Learner b")); // equal scores: earlier first
    QCOMPARE(board["entries"][1]["display_name"], Json("Learner c"));
    QCOMPARE(board["entries"][2].dump(), std::string(R"({"display_name":"Ann","score":60.0,"attempts":4,"is_guest":true})"));
    // Asked by a, a's entry names its id.
    QCOMPARE(bodyOf(c.Get("/ranking?episode_key=yt%3Aabc&client_id=a"))["entries"][2].dump(),
             std::string(R"({"client_id":"a","display_name":"Ann","score":60.0,"attempts":4,"is_guest":true})"));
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

void TestServer::rankingSubmitsProveTheirSender_data()
{
    QTest::addColumn<QString>("client"); // "ann", "bob": that account's user id; else a guest id
    QTest::addColumn<QString>("token");  // whose session goes along as the bearer, if any
    QTest::addColumn<bool>("isGuest");
    QTest::addColumn<int>("status");
    QTest::newRow("account id, no token") << "ann" << "" << false << 403;
    QTest::newRow("account id as a guest, no token") << "ann" << "" << true << 403;
    QTest::newRow("account id, another user's token") << "ann" << "bob" << false << 403;
    QTest::newRow("account id, an unknown token") << "ann" << "forged" << false << 403;
    QTest::newRow("account id, a logged-out token") << "ann" << "ann-ended" << false << 403;
    QTest::newRow("account entry under a guest id, no token") << "g-1" << "" << false << 403;
    QTest::newRow("account entry under a guest id, a token") << "g-1" << "ann" << false << 403;
    QTest::newRow("the owner's token") << "ann" << "ann" << false << 200;
    QTest::newRow("the owner's token, as a guest") << "ann" << "ann" << true << 200;
    QTest::newRow("a guest id") << "g-1" << "" << true << 200;
    QTest::newRow("a guest id with some token") << "g-1" << "bob" << true << 200;
}

void TestServer::rankingSubmitsProveTheirSender()
{
    QFETCH(QString, client);
    QFETCH(QString, token);
    QFETCH(bool, isGuest);
    QFETCH(int, status);
    RunningServer s;
    auto c = s.client();
    auto signUp = [&](const std::string& name) {
        auto r = c.Post("/auth/register", Json{{"email", name + "@example.org"}, {"username", name}, {"password", "correct horse"}}.dump(),
                        "application/json");
        return bodyOf(r);
    };
    const Json ann = signUp("ann");
    const Json bob = signUp("bob");
    const Json annAgain = bodyOf(c.Post("/auth/login", Json{{"login", "ann"}, {"password", "correct horse"}}.dump(), "application/json"));
    const std::string ended = annAgain["session_token"];
    QCOMPARE(c.Post("/auth/logout", httplib::Headers{{"Authorization", "Bearer " + ended}}, "", "application/json")->status, 200);
    std::map<QString, std::string> ids{{"ann", ann["user"]["user_id"]}, {"bob", bob["user"]["user_id"]}};
    std::map<QString, std::string> tokens{{"ann", ann["session_token"]}, {"bob", bob["session_token"]}, {"forged", "forged-token"},
                                          {"ann-ended", ended}};

    const std::string clientId = ids.count(client) ? ids[client] : client.toStdString();
    Json body = submission("yt:abc", clientId, 77);
    body["display_name"] = "Ann Lee";
    body["is_guest"] = isGuest;
    httplib::Headers headers;
    if (!token.isEmpty())
        headers.emplace("Authorization", "Bearer " + tokens[token]);
    auto r = c.Post("/ranking/submit", headers, body.dump(), "application/json");
    QCOMPARE(r->status, status);
    const Json board = bodyOf(c.Get(("/ranking?episode_key=yt%3Aabc&client_id=" + clientId).c_str()));
    if (status == 403) {
        QVERIFY(bodyOf(r)["detail"].is_string());
        QVERIFY(!bodyOf(r)["detail"].get<std::string>().empty());
        QCOMPARE(board["entries"].size(), 0u);
    } else {
        QCOMPARE(board["entries"].size(), 1u);
        QCOMPARE(board["entries"][0]["client_id"], Json(clientId));
        QCOMPARE(board["entries"][0]["is_guest"], Json(isGuest));
    }
}

void TestServer::rankingListsTheAskingClientPastTheCap()
{
    RunningServer s;
    auto c = s.client();
    auto post = [&](const Json& body) { QCOMPARE(c.Post("/ranking/submit", body.dump(), "application/json")->status, 200); };
    // 101 entries ahead: 100 better scores, and one equal score submitted earlier.
    for (int i = 0; i < 100; ++i)
        post(submission("k", "ahead-" + std::to_string(i), 90 - i * 0.1));
    post(submission("k", "tie", 50));
    post(submission("k", "me", 50, 3));
    post(submission("k", "behind", 40));
    post(submission("other", "me", 99));

    auto board = [&](const std::string& query) { return bodyOf(c.Get(("/ranking?episode_key=k" + query).c_str()))["entries"]; };
    QCOMPARE(board("").size(), 100u);
    QCOMPARE(board("&client_id=ahead-5").size(), 100u); // already listed
    QCOMPARE(board("&client_id=stranger").size(), 100u);
    QCOMPARE(board("&client_id=").size(), 100u);
    const Json mine = board("&client_id=me");
    QCOMPARE(mine.size(), 101u);
    QCOMPARE(mine[99]["display_name"], Json("Learner ahead-99"));
    QVERIFY(!mine[99].contains("client_id"));
    QVERIFY(!mine[99].contains("place"));
    QCOMPARE(mine[100].dump(),
             std::string(R"({"client_id":"me","display_name":"Learner me","score":50.0,"attempts":3,"is_guest":true,"place":102})"));
    QCOMPARE(board("&client_id=behind")[100]["place"], Json(103));
}

void TestServer::rankingNamesOnlyTheAskersClientId()
{
    RunningServer s;
    auto c = s.client();
    for (const char* client : {"g-ann", "g-bob", "g-cy"})
        QCOMPARE(c.Post("/ranking/submit", submission("k", client, 50).dump(), "application/json")->status, 200);
    auto idsOn = [&](const std::string& query) {
        std::vector<std::string> ids;
        const Json board = bodyOf(c.Get(("/ranking?episode_key=k" + query).c_str()));
        for (const Json& entry : board["entries"]) {
            if (!(entry.contains("display_name") && entry.contains("score") && entry.contains("attempts") && entry.contains("is_guest")))
                ids.push_back("an entry without its members");
            if (entry.contains("client_id"))
                ids.push_back(entry["client_id"].get<std::string>());
        }
        return ids;
    };
    QCOMPARE(idsOn(""), std::vector<std::string>{});
    QCOMPARE(idsOn("&client_id="), std::vector<std::string>{});
    QCOMPARE(idsOn("&client_id=g-stranger"), std::vector<std::string>{});
    QCOMPARE(idsOn("&client_id=g-bob"), std::vector<std::string>{"g-bob"});
}

void TestServer::guestSubmissionsProveTheirSecret_data()
{
    // Two submissions under one guest id; the first has always been accepted. A secret is "A" or
    // "B" (each 32 characters), "none", or what the row names.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("status");          // of the second
    QTest::addColumn<QString>("detailPart");  // of a refusal
    QTest::addColumn<bool>("claimed");        // a secret is stored for the id afterwards
    QTest::newRow("old client: no secret either time") << "none" << "none" << 200 << "" << false;
    QTest::newRow("an unclaimed id is claimed by its first secret") << "none" << "A" << 200 << "" << true;
    QTest::newRow("the same secret") << "A" << "A" << 200 << "" << true;
    QTest::newRow("no secret for a claimed id") << "A" << "none" << 403 << "carries none" << true;
    QTest::newRow("another secret for a claimed id") << "A" << "B" << 403 << "does not match" << true;
    QTest::newRow("another secret, with some account's token") << "A" << "B+token" << 403 << "does not match" << true;
    QTest::newRow("secret of 15 characters") << "none" << "short" << 422 << "client_secret" << false;
    QTest::newRow("secret of 257 characters") << "none" << "long" << 422 << "client_secret" << false;
    QTest::newRow("secret of 16 characters") << "none" << "16" << 200 << "" << true;
    QTest::newRow("secret of 256 characters") << "none" << "256" << 200 << "" << true;
    QTest::newRow("secret as a number") << "none" << "number" << 422 << "client_secret" << false;
    QTest::newRow("secret as null: none") << "A" << "null" << 403 << "carries none" << true;
}

void TestServer::guestSubmissionsProveTheirSecret()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, status);
    QFETCH(QString, detailPart);
    QFETCH(bool, claimed);
    RunningServer s;
    auto c = s.client();
    const std::map<QString, Json> secrets = {
        {"A", std::string(32, 'a')}, {"B", std::string(32, 'b')}, {"B+token", std::string(32, 'b')}, {"short", std::string(15, 's')},
        {"long", std::string(257, 'l')}, {"16", std::string(16, 'x')}, {"256", std::string(256, 'y')}, {"number", 12345678901234567},
        {"null", nullptr}};
    std::string token;
    if (second == "B+token")
        token = bodyOf(c.Post("/auth/register", Json{{"email", "bo@example.org"}, {"username", "bo_b"}, {"password", "correct horse"}}.dump(),
                              "application/json"))["session_token"];
    auto submit = [&](const QString& secret, double score) {
        Json body = submission("k", "g-1", score);
        if (secret != "none")
            body["client_secret"] = secrets.at(secret);
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        return c.Post("/ranking/submit", headers, body.dump(), "application/json");
    };
    QCOMPARE(submit(first, 40)->status, 200);
    auto r = submit(second, 90);
    QCOMPARE(r->status, status);
    const Json board = bodyOf(c.Get("/ranking?episode_key=k&client_id=g-1"))["entries"];
    QCOMPARE(board.size(), 1u);
    QCOMPARE(board[0]["score"], Json(status == 200 ? 90.0 : 40.0));
    if (status != 200)
        QVERIFY2(r->body.find(detailPart.toStdString()) != std::string::npos, r->body.c_str());

    // What is stored is a hash of the secret, never the secret.
    SQLite::Database db(s.data.filePath("kestrune-server.sqlite").toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT client_id, secret_hash FROM guest_secrets");
    int stored = 0;
    while (rows.executeStep()) {
        ++stored;
        QCOMPARE(rows.getColumn(0).getString(), std::string("g-1"));
        const std::string hash = rows.getColumn(1).getString();
        QCOMPARE(hash.size(), size_t(64));
        QVERIFY(hash.find_first_not_of("0123456789abcdef") == std::string::npos);
        for (const auto& [name, secret] : secrets)
            QVERIFY(!secret.is_string() || hash.find(secret.get<std::string>().substr(0, 8)) == std::string::npos);
    }
    QCOMPARE(stored, claimed ? 1 : 0);
}

// Parallel first submissions with different secrets under one unclaimed guest id: the check
// and the claim are one transaction, so exactly one secret wins.
void TestServer::parallelFirstClaimsLeaveOneSecret()
{
    RunningServer s;
    constexpr int claimants = 8;
    std::vector<int> statuses(claimants);
    std::vector<std::thread> threads;
    for (int i = 0; i < claimants; ++i)
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", s.port);
            Json body = submission("k", "g-race", 10 + i);
            body["client_secret"] = std::string(20, char('a' + i));
            auto r = c.Post("/ranking/submit", body.dump(), "application/json");
            statuses[size_t(i)] = r ? r->status : 0;
        });
    for (std::thread& t : threads)
        t.join();
    QCOMPARE(std::count(statuses.begin(), statuses.end(), 200), 1);
    QCOMPARE(std::count(statuses.begin(), statuses.end(), 403), claimants - 1);
    const int winner = int(std::find(statuses.begin(), statuses.end(), 200) - statuses.begin());
    auto c = s.client();
    const Json board = bodyOf(c.Get("/ranking?episode_key=k&client_id=g-race"))["entries"];
    QCOMPARE(board.size(), 1u);
    QCOMPARE(board[0]["score"], Json(double(10 + winner)));
}

void TestServer::guestEntriesMoveToTheAccount_data()
{
    // The guest g-1 has entries on three episodes: e1 80, e2 60, e3 70. Signing in by "login",
    // the account already has e2 75 and e3 50. "claimed": the guest's entries were submitted
    // with secret A. The request carries the guest's id and the secret named ("none": neither
    // field; "id only": the id without a secret; "other id": secret A with the id of another
    // guest, g-other, which claimed its id with secret C).
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("moved");
    for (const QString route : {"register", "login"}) {
        const QByteArray r = route.toUtf8();
        QTest::newRow(r + ", the right secret") << route << true << "A" << true;
        QTest::newRow(r + ", a wrong secret") << route << true << "B" << false;
        QTest::newRow(r + ", the id without a secret") << route << true << "id only" << false;
        QTest::newRow(r + ", neither field") << route << true << "none" << false;
        QTest::newRow(r + ", an unclaimed guest and a secret") << route << false << "A" << true;
        QTest::newRow(r + ", an unclaimed guest and no secret") << route << false << "id only" << false;
        QTest::newRow(r + ", another guest's id") << route << false << "other id" << false;
    }
}

void TestServer::guestEntriesMoveToTheAccount()
{
    QFETCH(QString, route);
    QFETCH(bool, claimed);
    QFETCH(QString, sent);
    QFETCH(bool, moved);
    RunningServer s;
    auto c = s.client();
    const std::string secretA(40, 'a'), secretB(40, 'b');
    auto post = [&](const char* path, const Json& body, const std::string& token = {}) {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        return c.Post(path, headers, body.dump(), "application/json");
    };
    for (const auto& [episode, score] : {std::pair{"e1", 80.0}, {"e2", 60.0}, {"e3", 70.0}}) {
        Json body = submission(episode, "g-1", score, 2);
        body["display_name"] = "Guest";
        if (claimed)
            body["client_secret"] = secretA;
        QCOMPARE(post("/ranking/submit", body)->status, 200);
    }
    Json other = submission("e1", "g-other", 10);
    other["client_secret"] = std::string(40, 'c');
    QCOMPARE(post("/ranking/submit", other)->status, 200);

    const Json credentials{{"email", "ann@example.org"}, {"username", "ann_1"}, {"password", "correct horse"}};
    std::string accountId;
    if (route == "login") {
        const Json made = bodyOf(post("/auth/register", credentials));
        accountId = made["user"]["user_id"];
        for (const auto& [episode, score] : {std::pair{"e2", 75.0}, {"e3", 50.0}}) {
            Json body = submission(episode, accountId, score, 5);
            body["display_name"] = "Ann";
            body["is_guest"] = false;
            body["client_secret"] = "x"; // an account's submission proves itself by its session: not read
            QCOMPARE(post("/ranking/submit", body, made["session_token"])->status, 200);
        }
    }
    Json body = route == "login" ? Json{{"login", "ann_1"}, {"password", "correct horse"}} : credentials;
    if (sent != "none")
        body["client_id"] = sent == "other id" ? "g-other" : "g-1";
    if (sent == "A" || sent == "other id")
        body["client_secret"] = secretA;
    if (sent == "B")
        body["client_secret"] = secretB;
    auto r = post(route == "login" ? "/auth/login" : "/auth/register", body);
    QCOMPARE(r->status, 200);
    const Json session = bodyOf(r);
    QVERIFY(!session["session_token"].get<std::string>().empty());
    accountId = session["user"]["user_id"];
    QCOMPARE(session["ranking_entries_moved"], Json(moved ? 3 : 0));

    // Each board asked as the account and as the guest: who is on it, with which score.
    auto entryOf = [&](const std::string& episode, const std::string& client) -> std::optional<Json> {
        const Json board = bodyOf(c.Get(("/ranking?episode_key=" + episode + "&client_id=" + client).c_str()));
        for (const Json& entry : board["entries"])
            if (entry.value("client_id", "") == client)
                return entry;
        return std::nullopt;
    };
    for (const auto& [episode, guestScore, accountHad] :
         {std::tuple{"e1", 80.0, 0.0}, std::tuple{"e2", 60.0, 75.0}, std::tuple{"e3", 70.0, 50.0}}) {
        const double accountScore = route == "login" ? accountHad : 0; // 0: no entry of the account's
        const auto guest = entryOf(episode, "g-1");
        const auto account = entryOf(episode, accountId);
        if (moved) {
            QVERIFY2(!guest, episode);
            QVERIFY2(account, episode);
            QCOMPARE((*account)["score"], Json(std::max(guestScore, accountScore)));
            QCOMPARE((*account)["is_guest"], Json(false));
            // A new entry carries the account's name; where the account had one, it keeps its name.
            QCOMPARE((*account)["display_name"], Json(accountScore > 0 ? "Ann" : "ann_1"));
            QCOMPARE((*account)["attempts"], Json(guestScore > accountScore ? 2 : 5));
        } else {
            QVERIFY2(guest, episode);
            QCOMPARE((*guest)["score"], Json(guestScore));
            QCOMPARE(bool(account), accountScore > 0);
            if (account)
                QCOMPARE((*account)["score"], Json(accountScore));
        }
        // Nobody's entry twice: the guest's and the account's are one once moved; g-other is on e1.
        const size_t expected = (std::string(episode) == "e1" ? 1 : 0) + 1 + (!moved && accountScore > 0 ? 1 : 0);
        QCOMPARE(bodyOf(c.Get(("/ranking?episode_key=" + std::string(episode)).c_str()))["entries"].size(), expected);
    }
    // The other guest is never touched.
    QVERIFY(entryOf("e1", "g-other"));

    // Moved, the guest and its secret are gone: its id is free again. Not moved, a claimed id
    // still needs its secret.
    Json again = submission("e9", "g-1", 30);
    QCOMPARE(post("/ranking/submit", again)->status, moved || !claimed ? 200 : 403);
}

// A client of before this change sends neither the secret nor the guest's fields: everything
// answers as it did.
void TestServer::oldClientsSignInAsBefore()
{
    RunningServer s;
    auto c = s.client();
    auto post = [&](const char* path, const Json& body) { return c.Post(path, body.dump(), "application/json"); };
    QCOMPARE(post("/ranking/submit", submission("k", "g-old", 64))->status, 200);
    QCOMPARE(post("/ranking/submit", submission("k", "g-old", 66))->status, 200);
    auto registered = post("/auth/register", Json{{"email", "old@example.org"}, {"username", "old_1"}, {"password", "correct horse"}});
    QCOMPARE(registered->status, 200);
    std::vector<std::string> keys;
    const Json answered = bodyOf(registered);
    for (const auto& item : answered.items())
        keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"user", "session_token", "message", "email_sent", "ranking_entries_moved"}));
    auto login = post("/auth/login", Json{{"login", "old_1"}, {"password", "correct horse"}});
    QCOMPARE(login->status, 200);
    QCOMPARE(bodyOf(login)["ranking_entries_moved"], Json(0));
    const Json board = bodyOf(c.Get("/ranking?episode_key=k&client_id=g-old"))["entries"];
    QCOMPARE(board.size(), 1u);
    QCOMPARE(board[0]["client_id"], Json("g-old"));
    QCOMPARE(board[0]["score"], Json(66.0));
    // A secret of a wrong length fails the register before any account is made.
    auto bad = post("/auth/register", Json{{"email", "new@example.org"}, {"username", "new_1"}, {"password", "correct horse"},
                                           {"client_id", "g-old"}, {"client_secret", "short"}});
    QCOMPARE(bad->status, 422);
    QCOMPARE(bodyOf(bad)["fields"][0]["loc"], Json::array({"body", "client_secret"}));
    QCOMPARE(post("/auth/login", Json{{"login", "new_1"}, {"password", "correct horse"}})->status, 401);
}

// A database file of the version before guest secrets: its tables exactly as that version made
// them, with rows. The server opens it, keeps every row, and adds what it lacks.
void TestServer::databaseOfTheOldSchemaOpensWithItsRows()
{
    auto oldFile = [](const std::string& dataDir) {
        SQLite::Database db(dataDir + "/kestrune-server.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL;"
                "CREATE TABLE ranking_entries ("
                " episode_key TEXT NOT NULL, client_id TEXT NOT NULL, display_name TEXT NOT NULL,"
                " score REAL NOT NULL, attempts INTEGER NOT NULL, is_guest INTEGER NOT NULL,"
                " episode_title TEXT NOT NULL, submitted_seq INTEGER NOT NULL,"
                " PRIMARY KEY (episode_key, client_id));"
                "CREATE INDEX ranking_board ON ranking_entries (episode_key, score DESC, submitted_seq);"
                "CREATE TABLE ranking_sequence (id INTEGER PRIMARY KEY AUTOINCREMENT);"
                "CREATE TABLE accounts (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
                " username TEXT NOT NULL, username_key TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);"
                "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
                " expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);"
                "CREATE TABLE failed_logins (subject TEXT NOT NULL, at INTEGER NOT NULL);"
                "CREATE INDEX failed_logins_by_subject ON failed_logins (subject, at);"
                "CREATE INDEX failed_logins_by_time ON failed_logins (at);");
        for (int i = 1; i <= 30; ++i) {
            db.exec("INSERT INTO ranking_sequence DEFAULT VALUES;");
            SQLite::Statement row(db, "INSERT INTO ranking_entries VALUES (?, ?, ?, ?, 1, 1, 'Talk', ?)");
            row.bind(1, i % 2 ? "yt:one" : "yt:two");
            row.bind(2, "g-" + std::to_string(i));
            row.bind(3, "Guest " + std::to_string(i));
            row.bind(4, double(i));
            row.bind(5, i);
            row.exec();
        }
    };
    RunningServer s({}, nullptr, oldFile);
    auto c = s.client();
    QCOMPARE(bodyOf(c.Get("/ranking?episode_key=yt%3Aone"))["entries"].size(), 15u);
    const Json two = bodyOf(c.Get("/ranking?episode_key=yt%3Atwo&client_id=g-2"))["entries"];
    QCOMPARE(two.size(), 15u);
    QCOMPARE(two[0]["display_name"], Json("Guest 30"));
    QCOMPARE(two[14]["client_id"], Json("g-2"));
    // Entries of before stay writable without a secret until their first one.
    auto post = [&](const Json& body) { return c.Post("/ranking/submit", body.dump(), "application/json")->status; };
    QCOMPARE(post(submission("yt:two", "g-2", 99)), 200);
    Json claim = submission("yt:two", "g-2", 98);
    claim["client_secret"] = std::string(24, 'z');
    QCOMPARE(post(claim), 200);
    QCOMPARE(post(submission("yt:two", "g-2", 5)), 403);
    QCOMPARE(bodyOf(c.Get("/ranking?episode_key=yt%3Atwo"))["entries"][0]["score"], Json(98.0));
    SQLite::Database db(s.data.filePath("kestrune-server.sqlite").toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM ranking_entries").getInt(), 30);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM guest_secrets").getInt(), 1);
    QCOMPARE(db.execAndGet("PRAGMA integrity_check").getString(), std::string("ok"));
}

// A file of the last version before schema numbers (user_version 0), made by that version's own
// statements, with rows in every table and the table of failed logins of the first versions.
// Accounts, sessions, guest claims and entries all keep working; only that old table goes.
void TestServer::databaseOfTheUnnumberedSchemaKeepsEveryRow()
{
    const std::string token = "a-session-token-of-the-old-version";
    auto oldFile = [&](const std::string& dataDir) {
        QVERIFY(sodium_init() >= 0);
        char passwordHash[crypto_pwhash_STRBYTES];
        QCOMPARE(crypto_pwhash_str(passwordHash, "old password", 12, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
        char tokenHash[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(tokenHash, sizeof tokenHash, digest, sizeof digest);

        SQLite::Database db(dataDir + "/kestrune-server.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL;"
                "CREATE TABLE IF NOT EXISTS ranking_entries ("
                " episode_key TEXT NOT NULL, client_id TEXT NOT NULL, display_name TEXT NOT NULL,"
                " score REAL NOT NULL, attempts INTEGER NOT NULL, is_guest INTEGER NOT NULL,"
                " episode_title TEXT NOT NULL, submitted_seq INTEGER NOT NULL,"
                " PRIMARY KEY (episode_key, client_id));"
                "CREATE INDEX IF NOT EXISTS ranking_board ON ranking_entries (episode_key, score DESC, submitted_seq);"
                "CREATE TABLE IF NOT EXISTS ranking_sequence (id INTEGER PRIMARY KEY AUTOINCREMENT);"
                "CREATE TABLE IF NOT EXISTS guest_secrets (client_id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL);"
                "CREATE TABLE IF NOT EXISTS accounts (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
                " username TEXT NOT NULL, username_key TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);"
                "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
                " expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);"
                "CREATE TABLE login_failures (login_key TEXT NOT NULL, at INTEGER NOT NULL);"
                "INSERT INTO login_failures VALUES ('my-password-typed-as-login', 1799999990);"
                "CREATE TABLE IF NOT EXISTS failed_logins (subject TEXT NOT NULL, at INTEGER NOT NULL);"
                "CREATE INDEX IF NOT EXISTS failed_logins_by_subject ON failed_logins (subject, at);"
                "CREATE INDEX IF NOT EXISTS failed_logins_by_time ON failed_logins (at);"
                "INSERT INTO failed_logins VALUES ('" + std::string(64, 'f') + "', 1799999990);"
                "INSERT INTO guest_secrets VALUES ('g-claimed', '" + std::string(64, '0') + "');");
        SQLite::Statement account(db, "INSERT INTO accounts VALUES ('u_old', 'Old@Example.org', 'old@example.org', 'old_1', 'old_1', ?, 1700000000)");
        account.bind(1, std::string(passwordHash));
        account.exec();
        SQLite::Statement session(db, "INSERT INTO sessions VALUES (?, 'u_old', 1800001000, 0)");
        session.bind(1, std::string(tokenHash));
        session.exec();
        for (const auto& [client, score] : {std::pair{"g-claimed", 40.0}, {"g-free", 60.0}, {"u_old", 80.0}}) {
            db.exec("INSERT INTO ranking_sequence DEFAULT VALUES;");
            SQLite::Statement row(db, "INSERT INTO ranking_entries VALUES ('yt:k', ?, ?, ?, 2, ?, 'Talk', ?)");
            row.bind(1, client);
            row.bind(2, std::string("Name of ") + client);
            row.bind(3, score);
            row.bind(4, client[0] == 'g' ? 1 : 0);
            row.bind(5, static_cast<int64_t>(db.getLastInsertRowid()));
            row.exec();
        }
    };
    RunningServer s({}, nullptr, oldFile);
    auto c = s.client();
    // The session and the password of the old file still let the learner in.
    const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
    auto me = c.Get("/auth/me", bearer);
    QCOMPARE(me->status, 200);
    QCOMPARE(bodyOf(me)["user"]["username"], Json("old_1"));
    QCOMPARE(c.Post("/auth/login", Json{{"login", "OLD@example.org"}, {"password", "old password"}}.dump(), "application/json")->status, 200);
    // The board in its order; a claimed guest id stays claimed, an unclaimed one stays writable.
    const Json board = bodyOf(c.Get("/ranking?episode_key=yt%3Ak"))["entries"];
    QCOMPARE(board.size(), 3u);
    QCOMPARE(board[0]["display_name"], Json("Name of u_old"));
    QCOMPARE(board[0]["is_guest"], Json(false));
    QCOMPARE(board[2]["score"], Json(40.0));
    auto submit = [&](const Json& body, const httplib::Headers& headers = {}) {
        return c.Post("/ranking/submit", headers, body.dump(), "application/json")->status;
    };
    QCOMPARE(submit(submission("yt:k", "g-claimed", 99)), 403);
    QCOMPARE(submit(submission("yt:k", "g-free", 70)), 200);
    Json own = submission("yt:k", "u_old", 90);
    own["is_guest"] = false;
    QCOMPARE(submit(own, bearer), 200);

    SQLite::Database db(s.data.filePath("kestrune-server.sqlite").toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(db.execAndGet("PRAGMA user_version").getInt(), 1);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM accounts").getInt(), 1);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM sessions").getInt(), 2);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM guest_secrets").getInt(), 1);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM failed_logins").getInt(), 1);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM ranking_entries").getInt(), 3);
    QCOMPARE(db.execAndGet("SELECT score FROM ranking_entries WHERE client_id = 'u_old'").getDouble(), 90.0);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'login_failures'").getInt(), 0);
}

// A file a later server has migrated further: this server refuses to start on it and leaves it
// as it was, rather than write rows a schema it does not know may not take.
void TestServer::databaseOfALaterSchemaIsLeftAlone()
{
    QTemporaryDir data;
    const std::string path = data.filePath("kestrune-server.sqlite").toStdString();
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE ranking_entries (episode_key TEXT, client_id TEXT, future_column TEXT);"
                "INSERT INTO ranking_entries VALUES ('yt:k', 'g-1', 'kept');"
                "PRAGMA user_version = 99;");
    }
    ServerSettings settings;
    settings.port = 0;
    settings.dataDir = data.path().toStdString();
    try {
        BackendServer server(settings, nullptr);
        QFAIL("the server opened a database file of a later schema");
    } catch (const std::runtime_error& e) {
        QVERIFY2(std::string(e.what()).find("newer") != std::string::npos, e.what());
    }
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    QCOMPARE(db.execAndGet("PRAGMA user_version").getInt(), 99);
    QCOMPARE(db.execAndGet("SELECT future_column FROM ranking_entries").getString(), std::string("kept"));
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt(), 1);
}

void TestServer::accountFlows()
{
    RunningServer s;
    auto c = s.client();
    auto post = [&](const char* path, const Json& body) { return c.Post(path, body.dump(), "application/json"); };
    auto registered = post("/auth/register", Json{{"email", " Ann@Example.org "}, {"username", "ann_1"}, {"password", "correct horse"}});
    QCOMPARE(registered->status, 200);
    const Json r = bodyOf(registered);
    QCOMPARE(r["user"]["email"], Json("Ann@Example.org"));
    QCOMPARE(r["user"]["username"], Json("ann_1"));
    QCOMPARE(r["user"]["email_verified"], Json(true));
    QCOMPARE(r["email_sent"], Json(false));
    QVERIFY(r["message"].get<std::string>().find("no e-mail") != std::string::npos);
    const std::string firstToken = r["session_token"];
    QCOMPARE(firstToken.size(), 43u); // 32 bytes, base64url without padding

    QCOMPARE(post("/auth/register", Json{{"email", "ann@example.org"}, {"username", "other"}, {"password", "12345678"}})->status, 409);
    QCOMPARE(post("/auth/register", Json{{"email", "x@y.z"}, {"username", "ANN_1"}, {"password", "12345678"}})->status, 409);

    // Log in by e-mail and by username; each gives its own session.
    auto byEmail = post("/auth/login", Json{{"login", "ANN@example.org"}, {"password", "correct horse"}});
    QCOMPARE(byEmail->status, 200);
    auto byName = post("/auth/login", Json{{"login", "ann_1"}, {"password", "correct horse"}});
    QCOMPARE(byName->status, 200);
    const std::string token = bodyOf(byName)["session_token"];
    QVERIFY(token != firstToken);
    QCOMPARE(post("/auth/login", Json{{"login", "ann_1"}, {"password", "wrong horse"}})->status, 401);

    auto me = [&](const std::string& t) { return c.Get("/auth/me", httplib::Headers{{"Authorization", "Bearer " + t}}); };
    auto who = me(token);
    QCOMPARE(who->status, 200);
    QCOMPARE(bodyOf(who)["user"]["user_id"], r["user"]["user_id"]);
    QCOMPARE(me("not-a-token")->status, 401);
    QCOMPARE(c.Get("/auth/me")->status, 401);

    QCOMPARE(c.Post("/auth/logout", httplib::Headers{{"Authorization", "Bearer " + token}}, "", "application/json")->status, 200);
    QCOMPARE(me(token)->status, 401);
    QCOMPARE(me(firstToken)->status, 200); // other sessions live on

    s.now->fetch_add(Accounts::sessionLifetimeSeconds + 1);
    QCOMPARE(me(firstToken)->status, 401);
    // Ended sessions go with the next sign-in: the revoked one and the expired ones.
    QCOMPARE(post("/auth/login", Json{{"login", "ann_1"}, {"password", "correct horse"}})->status, 200);
    {
        SQLite::Database db(s.data.filePath("kestrune-server.sqlite").toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM sessions").getInt(), 1);
    }

    auto resend = post("/auth/resend-confirmation", Json{{"email", "nobody@example.org"}});
    QCOMPARE(resend->status, 200);
    QVERIFY(bodyOf(resend)["message"].is_string());
}

void TestServer::registrationRules_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("field");
    QTest::newRow("no @") << "ann.example.org" << "ann" << "12345678" << "email";
    QTest::newRow("short username") << "a@b.c" << "an" << "12345678" << "username";
    QTest::newRow("username with a dash") << "a@b.c" << "ann-b" << "12345678" << "username";
    QTest::newRow("short password") << "a@b.c" << "ann" << "1234567" << "password";
}

void TestServer::registrationRules()
{
    QFETCH(QString, email);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, field);
    RunningServer s;
    auto c = s.client();
    const Json body{{"email", email.toStdString()}, {"username", username.toStdString()}, {"password", password.toStdString()}};
    auto r = c.Post("/auth/register", body.dump(), "application/json");
    QCOMPARE(r->status, 422);
    QCOMPARE(QString::fromStdString(bodyOf(r)["fields"][0]["loc"][1].get<std::string>()), field);
}

void TestServer::failedLoginsAreLimited()
{
    RunningServer s;
    auto c = s.client();
    auto login = [&](const std::string& password) {
        return c.Post("/auth/login", Json{{"login", "bo_b"}, {"password", password}}.dump(), "application/json")->status;
    };
    QCOMPARE(c.Post("/auth/register", Json{{"email", "bo@b.c"}, {"username", "bo_b"}, {"password", "good password"}}.dump(),
                    "application/json")->status,
             200);
    for (int i = 0; i < Accounts::failedLoginLimit; ++i)
        QCOMPARE(login("bad password"), 401);
    // Past the limit every attempt waits before it is checked: the right password still gets in.
    for (const auto& [password, status] : {std::pair{"bad password", 401}, {"good password", 200}}) {
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(login(password), status);
        QVERIFY2(waited.elapsed() >= Accounts::lockedLoginDelay.count(), password);
    }
    s.now->fetch_add(Accounts::failedLoginWindowSeconds + 1);
    QCOMPARE(login("good password"), 200);
    // Failures past the window are gone, and a right password leaves none behind.
    SQLite::Database db(s.data.filePath("kestrune-server.sqlite").toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM failed_logins").getInt(), 0);
}

void TestServer::embedPage_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("valid") << "/youtube/embed/dQw4w9WgXcQ?start_ms=1200&end_ms=4800" << 200;
    QTest::newRow("short id") << "/youtube/embed/dQw4w9WgXc?start_ms=0&end_ms=1" << 400;
    QTest::newRow("script in the id") << "/youtube/embed/%3Cscript%3Ex?start_ms=0&end_ms=1" << 400;
    QTest::newRow("start not a number") << "/youtube/embed/dQw4w9WgXcQ?start_ms=abc&end_ms=1" << 400;
    QTest::newRow("script in start") << "/youtube/embed/dQw4w9WgXcQ?start_ms=1;alert(1)&end_ms=1" << 400;
    QTest::newRow("end missing") << "/youtube/embed/dQw4w9WgXcQ?start_ms=0" << 400;
}

void TestServer::embedPage()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    RunningServer s;
    auto c = s.client();
    auto r = c.Get(target.toStdString().c_str());
    QCOMPARE(r->status, status);
    if (status != 200) {
        QVERIFY(bodyOf(r)["detail"].is_string());
        return;
    }
    const std::string page = r->body;
    for (const char* function : {"function isReady()", "function showSegmentStartFrame()", "function normalizeVolume()",
                                 "function playSegment()", "function pauseSegment()", "function segmentStarted()",
                                 "function segmentEnded()", "function setPlaybackRate(value)"})
        QVERIFY2(page.find(function) != std::string::npos, function);
    QVERIFY(page.find("\"dQw4w9WgXcQ\"") != std::string::npos);
    QVERIFY(page.find("START_MS = 1200, END_MS = 4800") != std::string::npos);
    const std::string policy = r->get_header_value("Content-Security-Policy");
    const auto nonceAt = policy.find("'nonce-");
    QVERIFY(nonceAt != std::string::npos);
    const std::string nonce = policy.substr(nonceAt + 7, policy.find('\'', nonceAt + 7) - nonceAt - 7);
    QVERIFY(page.find("<script nonce=\"" + nonce + "\">") != std::string::npos);
    QVERIFY(r->get_header_value("Content-Type").find("text/html") == 0);
}

// The tests' own mode: the page plays the folder's video, served whole or by range; a real
// server has neither the page's video nor the route.
void TestServer::testVideosPageAndRanges()
{
    {
        RunningServer plain;
        auto c = plain.client();
        QCOMPARE(c.Get("/test-videos/dQw4w9WgXcQ.webm")->status, 404);
        QVERIFY(c.Get("/youtube/embed/dQw4w9WgXcQ?start_ms=0&end_ms=1")->body.find("<video") == std::string::npos);
    }
    QTemporaryDir videos;
    QFile file(videos.filePath(QStringLiteral("dQw4w9WgXcQ.webm")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef");
    file.close();
    ServerSettings settings;
    settings.testVideosDir = videos.path().toStdString();
    RunningServer s(settings);
    auto c = s.client();
    auto page = c.Get("/youtube/embed/dQw4w9WgXcQ?start_ms=1200&end_ms=4800");
    QCOMPARE(page->status, 200);
    QVERIFY(page->body.find("src=\"/test-videos/dQw4w9WgXcQ.webm\"") != std::string::npos);
    QVERIFY(page->body.find("iframe_api") == std::string::npos);
    for (const char* function : {"function isReady()", "function showSegmentStartFrame()", "function normalizeVolume()",
                                 "function playSegment()", "function pauseSegment()", "function segmentStarted()",
                                 "function segmentEnded()", "function setPlaybackRate(value)"})
        QVERIFY2(page->body.find(function) != std::string::npos, function);
    QVERIFY(page->get_header_value("Content-Security-Policy").find("media-src 'self'") != std::string::npos);

    auto whole = c.Get("/test-videos/dQw4w9WgXcQ.webm");
    QCOMPARE(whole->status, 200);
    QCOMPARE(whole->body, std::string("0123456789abcdef"));
    QCOMPARE(whole->get_header_value("Content-Type"), std::string("video/webm"));
    auto part = c.Get("/test-videos/dQw4w9WgXcQ.webm", {{"Range", "bytes=4-7"}});
    QCOMPARE(part->status, 206);
    QCOMPARE(part->body, std::string("4567"));
    QCOMPARE(c.Get("/test-videos/aaaaaaaaaaa.webm")->status, 404);
    QCOMPARE(c.Get("/test-videos/short.webm")->status, 400);
}

namespace {
std::string fixture(const char* name)
{
    QFile file(QStringLiteral(KESTRUNE_SERVER_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

Json transcribe(httplib::Client& c, const std::string& url)
{
    auto r = c.Post("/transcribe/youtube-captions", Json{{"url", url}}.dump(), "application/json");
    Json body = bodyOf(r);
    body["status"] = r->status;
    return body;
}
} // namespace

void TestServer::captionsBecomeSentences()
{
    const auto cues = parseVtt(fixture("abcdefghijk.vtt"));
    QCOMPARE(cues.size(), 4u);
    QCOMPARE(cues[3].text, std::string("And you & me go on."));
    const auto segments = mergeIntoSentences(timedWords(cues));
    // "Hello there, how are you today?" ends at "?"; "Fine." is too short and joins it.
    QCOMPARE(segments.size(), 2u);
    const Json answer = Json::parse(segmentsAnswer(segments, "youtube_captions"));
    QCOMPARE(answer["segments"][0]["text"], Json("Hello there, how are you today? Fine."));
    QCOMPARE(answer["segments"][0]["start_ms"], Json(1000));
    QCOMPARE(answer["segments"][0]["end_ms"], Json(6000));
    // "Hello there," spreads over 1000..3000 by characters: "Hello" 6 of 13, "there," 7 of 13.
    QCOMPARE(answer["segments"][0]["words"][0].dump(), std::string(R"({"word":"Hello","offset_ms":0,"duration_ms":923})"));
    QCOMPARE(answer["segments"][0]["words"][1].dump(), std::string(R"({"word":"there,","offset_ms":923,"duration_ms":1077})"));
    QCOMPARE(answer["segments"][1]["text"], Json("And you & me go on."));
    QCOMPARE(answer["segments"][1]["words"].size(), 6u);
    QCOMPARE(answer["source"], Json("youtube_captions"));

    // A long run without punctuation is cut at about ten seconds.
    std::vector<TimedWord> words;
    for (int i = 0; i < 30; ++i)
        words.push_back({"w" + std::to_string(i), i * 1000LL, i * 1000LL + 900});
    const auto cut = mergeIntoSentences(words);
    QVERIFY(cut.size() >= 3);
    for (const auto& s : cut)
        QVERIFY(s.endMs - s.startMs <= 10000);
}

void TestServer::json3WordTimings()
{
    const auto cues = parseJson3(fixture("lmnopqrstuv.json3"));
    QCOMPARE(cues.size(), 2u);
    const Json answer = Json::parse(segmentsAnswer(mergeIntoSentences(timedWords(cues)), "youtube_captions"));
    QCOMPARE(answer["segments"].size(), 2u);
    QCOMPARE(answer["segments"][0].dump(),
             std::string(R"({"start_ms":1000,"end_ms":3000,"text":"We start here.","words":[{"word":"We","offset_ms":0,"duration_ms":400},)"
                         R"({"word":"start","offset_ms":400,"duration_ms":500},{"word":"here.","offset_ms":900,"duration_ms":1100}]})"));
    QCOMPARE(answer["segments"][1]["words"][2].dump(), std::string(R"({"word":"stop!","offset_ms":1200,"duration_ms":1300})"));
}

void TestServer::metadataAndCaptionsFromTheFolder()
{
    QTemporaryDir captions;
    QFile::copy(QStringLiteral(KESTRUNE_SERVER_FIXTURES "/abcdefghijk.vtt"), captions.filePath(QStringLiteral("abcdefghijk.vtt")));
    QFile title(captions.filePath(QStringLiteral("abcdefghijk.title")));
    QVERIFY(title.open(QIODevice::WriteOnly));
    title.write("A folder talk\n");
    title.close();
    // Captions whose cues hold nothing to say.
    QFile silent(captions.filePath(QStringLiteral("silentvideo.json")));
    QVERIFY(silent.open(QIODevice::WriteOnly));
    silent.write(R"({"segments":[{"start_ms":0,"end_ms":2000,"text":"  ","words":[]}]})");
    silent.close();
    ServerSettings settings;
    settings.captionsDir = captions.path().toStdString();
    settings.ytdlp = "kestrune-no-such-program";
    RunningServer s(settings);
    auto c = s.client();

    auto meta = c.Post("/youtube/metadata", Json{{"url", " https://youtu.be/abcdefghijk?t=4 "}}.dump(), "application/json");
    QCOMPARE(meta->status, 200);
    QCOMPARE(bodyOf(meta).dump(), std::string(R"({"title":"A folder talk","captions_available":true,"captions_note":"",)"
                                              "\"video_id\":\"abcdefghijk\",\"url\":\"https://www.youtube.com/watch?v=abcdefghijk\"}"));
    const Json segments = transcribe(c, "https://www.youtube.com/watch?v=abcdefghijk");
    QCOMPARE(segments["status"], Json(200));
    QCOMPARE(segments["segments"].size(), 2u);

    // Unknown video without yt-dlp: no captions, a note for the learner (the server's folders are
    // the operator's business, not in it); a placeholder title.
    auto missing = c.Post("/youtube/metadata", Json{{"url", "https://youtu.be/zzzzzzzzzzz"}}.dump(), "application/json");
    const Json m = bodyOf(missing);
    QCOMPARE(m["captions_available"], Json(false));
    QCOMPARE(m["title"], Json("YouTube (zzzzzzzzzzz)"));
    const std::string note = m["captions_note"].get<std::string>();
    QVERIFY2(note.find("no English captions that Kestrune can use") != std::string::npos, note.c_str());
    QVERIFY2(note.find("captions folder") == std::string::npos && note.find("yt-dlp") == std::string::npos, note.c_str());
    const Json none = transcribe(c, "https://youtu.be/zzzzzzzzzzz");
    QCOMPARE(none["status"], Json(404));
    QVERIFY(none["detail"].is_string());

    const Json wordless = transcribe(c, "https://youtu.be/silentvideo");
    QCOMPARE(wordless["status"], Json(404));
    QCOMPARE(wordless["detail"], Json("The captions of this video hold no words to practise."));

    auto bad = c.Post("/youtube/metadata", Json{{"url", "https://example.com/video"}}.dump(), "application/json");
    QCOMPARE(bad->status, 422);
    QCOMPARE(bodyOf(bad)["fields"][0]["loc"][1], Json("url"));
    QCOMPARE(bodyOf(bad)["detail"], Json("This is not a YouTube video link."));
}

void TestServer::captionsThroughYtDlp()
{
    // A stand-in yt-dlp: records its arguments, prints metadata, or writes json3 captions
    // where -o points.
    QTemporaryDir tools;
    const QString args = tools.filePath(QStringLiteral("args"));
    const QString script = tools.filePath(QStringLiteral("yt-dlp"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" >> '%1'\n"
                                  "case \"$1\" in\n"
                                  "  --dump-single-json) echo '{\"title\":\"Remote talk\",\"automatic_captions\":{\"en\":[{\"ext\":\"json3\"}]}}' ;;\n"
                                  "  *) while [ \"$1\" != \"-o\" ]; do shift; done; out=$(echo \"$2\" | sed 's/%(id)s/lmnopqrstuv/; s/%(ext)s/en.json3/');"
                                  " cp '%2' \"$out\" ;;\n"
                                  "esac\n")
                       .arg(args, QStringLiteral(KESTRUNE_SERVER_FIXTURES "/lmnopqrstuv.json3"))
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QTemporaryDir captions;
    ServerSettings settings;
    settings.captionsDir = captions.path().toStdString();
    settings.ytdlp = script.toStdString();
    RunningServer s(settings);
    auto c = s.client();

    auto meta = c.Post("/youtube/metadata", Json{{"url", "https://youtu.be/lmnopqrstuv"}}.dump(), "application/json");
    QCOMPARE(bodyOf(meta)["title"], Json("Remote talk"));
    QCOMPARE(bodyOf(meta)["captions_available"], Json(true));
    const Json segments = transcribe(c, "https://youtu.be/lmnopqrstuv; rm -rf /");
    QCOMPARE(segments["status"], Json(200));
    QCOMPARE(segments["segments"].size(), 2u);

    QFile recorded(args);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the canonical URL of the validated id reaches the command line, after "--".
    QCOMPARE(lines.count(QStringLiteral("--")), 2);
    QCOMPARE(lines.count(QStringLiteral("https://www.youtube.com/watch?v=lmnopqrstuv")), 2);
    QVERIFY(!lines.join(QLatin1Char(' ')).contains(QStringLiteral("rm -rf")));
}

void TestServer::localScoring()
{
    RunningServer s({}, std::make_unique<SharedLocalScorer>());
    auto c = s.client();
    c.set_read_timeout(60, 0);

    const Json readiness = bodyOf(c.Get("/readiness"));
    QCOMPARE(readiness["azure_speech_configured"], Json(true));
    QCOMPARE(readiness["azure_speech_reachable"], Json(true));
    QCOMPARE(readiness["scorer"], Json("local"));
    QVERIFY(readiness["azure_speech_error"].is_null());

    const std::string wav = fixtureBytes(speechFixture);
    auto own = postAssess(c, wav, speechText);
    QVERIFY(own);
    QCOMPARE(own->status, 200);
    QCOMPARE(own->get_header_value("Content-Type"), std::string("application/json; charset=utf-8"));
    const Json a = bodyOf(own);
    checkAssessAnswer(a, 6);
    QCOMPARE(a["words"][5]["word"], Json("farmer"));
    // Phonemes are named in IPA.
    std::vector<std::string> farmer;
    for (const Json& p : a["words"][5]["phonemes"])
        farmer.push_back(p["phoneme"].get<std::string>());
    QCOMPARE(farmer, (std::vector<std::string>{"f", "ɑ", "ɹ", "m", "ɚ"}));
    // Read as written, the scorer heard the sentence's own words.
    QCOMPARE(a["recognized_text"], Json("He wants to be a farmer"));
    // Every word was said, in order, inside the recording (2.98 s).
    std::int64_t previousEnd = 0;
    for (const Json& w : a["words"]) {
        QVERIFY(w["offset_ms"].is_number_integer());
        QVERIFY(w["offset_ms"].get<std::int64_t>() >= previousEnd);
        QVERIFY(w["duration_ms"].get<std::int64_t>() > 0);
        previousEnd = w["offset_ms"].get<std::int64_t>() + w["duration_ms"].get<std::int64_t>();
    }
    QVERIFY(previousEnd <= 2980);
    QVERIFY2(a["accuracy_score"].get<double>() >= 60, a.dump().c_str());

    // The same recording scored again, also while another request runs: the same answer.
    auto parallel = std::async(std::launch::async, [&] {
        auto other = s.client();
        other.set_read_timeout(60, 0);
        auto r = postAssess(other, wav, speechText);
        return r ? r->body : std::string();
    });
    auto again = postAssess(c, wav, speechText);
    QCOMPARE(again->body, own->body);
    QCOMPARE(parallel.get(), own->body);

    // Another sentence does not fit this recording.
    auto wrong = postAssess(c, wav, "The city was already dirty.");
    const Json w = bodyOf(wrong);
    checkAssessAnswer(w, 5);
    QVERIFY2(w["accuracy_score"].get<double>() + 25 < a["accuracy_score"].get<double>(), w.dump().c_str());
    // Near silence is not scored at all: recordingsWithoutSpeechAreRefused.
}

namespace {

// White noise of the level in dBFS (RMS), the same every run.
std::vector<std::int16_t> whiteNoise(double seconds, double dbfs, std::uint32_t seed = 1)
{
    const double peak = 32768.0 * std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0);
    std::vector<std::int16_t> samples(size_t(seconds * Recording::sampleRate));
    for (std::int16_t& sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = std::int16_t(std::lround((double(seed >> 8) / double(1u << 24) * 2 - 1) * peak));
    }
    return samples;
}

std::vector<std::int16_t> speechSamples()
{
    return readWav(fixtureBytes(speechFixture)).samples;
}

std::vector<std::int16_t> scaled(std::vector<std::int16_t> samples, double gainDb)
{
    const double gain = std::pow(10.0, gainDb / 20.0);
    for (std::int16_t& s : samples)
        s = std::int16_t(std::lround(s * gain));
    return samples;
}

std::vector<std::int16_t> mixed(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = std::int16_t(std::clamp(int(a[i]) + int(b[i]), -32768, 32767));
    return a;
}

} // namespace

void TestServer::recordingsWithoutSpeechAreRefused_data()
{
    QTest::addColumn<std::vector<std::int16_t>>("samples");
    QTest::addColumn<bool>("level");  // the level may hold speech
    QTest::addColumn<bool>("speech"); // scored; otherwise 422
    const auto take = speechSamples();
    QTest::newRow("digital silence") << std::vector<std::int16_t>(3 * Recording::sampleRate, 0) << false << false;
    std::vector<std::int16_t> murmur(3 * Recording::sampleRate);
    for (size_t i = 0; i < murmur.size(); ++i)
        murmur[i] = std::int16_t((i * 7919) % 41) - 20;
    QTest::newRow("near silence") << murmur << false << false;
    QTest::newRow("low noise, -60 dBFS") << whiteNoise(3, -60) << false << false;
    QTest::newRow("steady noise, -35 dBFS") << whiteNoise(3, -35) << false << false;
    std::vector<std::int16_t> offset(3 * Recording::sampleRate, 3000); // a microphone's constant offset
    QTest::newRow("a constant offset over low noise") << mixed(offset, whiteNoise(3, -60)) << false << false;
    std::vector<std::int16_t> click(3 * Recording::sampleRate, 0);
    for (size_t i = 16000; i < 16000 + 800; ++i) // 50 ms
        click[i] = std::int16_t(i % 2 ? 8000 : -8000);
    QTest::newRow("a click of 50 ms") << click << false << false;
    QTest::newRow("a tenth of a second of the take") << std::vector<std::int16_t>(take.begin() + 12000, take.begin() + 13600) << false << false;
    // Loud enough and far from steady, but no word in it: the offline scorer's decode says so.
    std::vector<std::int16_t> bursts(3 * Recording::sampleRate, 0);
    const auto loud = whiteNoise(3, -20, 11);
    for (size_t i = 0; i < bursts.size(); ++i)
        if ((i / 3200) % 3 == 0) // 200 ms of every 600 ms
            bursts[i] = loud[i];
    QTest::newRow("bursts of noise, -20 dBFS") << bursts << true << false;
    std::vector<std::int16_t> tone(3 * Recording::sampleRate, 0);
    for (size_t i = 16000; i < 32000; ++i)
        tone[i] = std::int16_t(std::lround(5000 * std::sin(2 * M_PI * 440 * double(i) / 16000)));
    QTest::newRow("a tone of one second") << tone << true << false;
    QTest::newRow("the take") << take << true << true;
    QTest::newRow("the take, 20 dB quieter") << scaled(take, -20) << true << true;
    QTest::newRow("the take over steady noise, -45 dBFS") << mixed(take, whiteNoise(3, -45, 7)) << true << true;
    std::vector<std::int16_t> padded(2 * Recording::sampleRate, 0);
    padded.insert(padded.end(), take.begin(), take.end());
    padded.resize(padded.size() + 2 * Recording::sampleRate, 0);
    QTest::newRow("the take between two seconds of silence") << padded << true << true;
}

// A take in which no speech is heard is answered 422 with a sentence, not scored 0; a real take,
// also a quiet one or one over noise, is scored.
void TestServer::recordingsWithoutSpeechAreRefused()
{
    QFETCH(std::vector<std::int16_t>, samples);
    QFETCH(bool, level);
    QFETCH(bool, speech);
    Recording recording;
    recording.samples = samples;
    QCOMPARE(levelMayHoldSpeech(recording), level);

    RunningServer s({}, std::make_unique<SharedLocalScorer>());
    auto c = s.client();
    c.set_read_timeout(60, 0);
    auto r = postAssess(c, wavBytes(samples), speechText);
    QVERIFY(r);
    if (!speech) {
        QCOMPARE(r->status, 422);
        QCOMPARE(r->body, std::string(R"({"detail":"No speech was heard in the recording."})"));
        return;
    }
    QCOMPARE(r->status, 200);
    const Json a = bodyOf(r);
    checkAssessAnswer(a, 6);
    // The experts gave this take 8.1 of 10, amber on the wire's scale: scored as speech, well clear of red.
    QVERIFY2(a["pronunciation_score"].get<double>() >= 65, a.dump().c_str());
}

// The offline scorer's own criterion, behind the level's: a free word decode that hears no word.
void TestServer::localScorerHearsNoWordsInNoise()
{
    LocalScorer& scorer = SharedLocalScorer::instance();
    Recording noise;
    noise.samples = whiteNoise(2, -30, 3);
    try {
        const Assessment a = scorer.assess(noise, speechText);
        QFAIL(("the free decode heard words in white noise: " + *a.recognizedText).c_str());
    } catch (const Problem& p) {
        QCOMPARE(int(p.kind()), int(ProblemKind::noSpeech));
        QCOMPARE(p.detail(), std::string(noSpeechDetail));
    }
    // The form that hands out its evidence scores whatever it is given.
    std::vector<WordEvidence> evidence;
    const Assessment scored = scorer.assess(noise, speechText, &evidence);
    QCOMPARE(scored.words.size(), size_t(6));
}

void TestServer::assessRefusals_data()
{
    QTest::addColumn<std::string>("wav");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("detailPart");

    const std::string speech = fixtureBytes(speechFixture);
    const std::vector<std::int16_t> second(Recording::sampleRate, 0);
    QTest::newRow("not a WAV") << std::string("ID3\x03 an mp3 file") << std::string(speechText) << 400 << std::string("not a WAV");
    QTest::newRow("truncated header") << speech.substr(0, 30) << std::string(speechText) << 400 << std::string("not a WAV");
    QTest::newRow("44.1 kHz") << wavBytes(second, 44100) << std::string(speechText) << 400 << std::string("44100 Hz");
    QTest::newRow("stereo") << wavBytes(second, 16000, 2) << std::string(speechText) << 400 << std::string("2 channel");
    std::string eightBit = wavBytes(second);
    eightBit[34] = 8; // bits per sample
    QTest::newRow("8-bit") << eightBit << std::string(speechText) << 400 << std::string("8-bit");
    QTest::newRow("no samples") << wavBytes({}) << std::string(speechText) << 400 << std::string("no audio");
    QTest::newRow("61 s") << wavBytes(std::vector<std::int16_t>(61 * Recording::sampleRate, 0)) << std::string(speechText) << 413
                          << std::string("60 seconds");
    QTest::newRow("empty text") << speech << std::string("") << 422 << std::string("reference text is empty");
    QTest::newRow("punctuation only") << speech << std::string(" … — ?! ") << 422 << std::string("reference text is empty");
}

void TestServer::assessRefusals()
{
    QFETCH(std::string, wav);
    QFETCH(std::string, text);
    QFETCH(int, status);
    QFETCH(std::string, detailPart);

    RunningServer s({}, std::make_unique<SharedLocalScorer>());
    auto c = s.client();
    auto r = postAssess(c, wav, text);
    QVERIFY(r);
    QCOMPARE(r->status, status);
    QCOMPARE(r->get_header_value("Content-Type"), std::string("application/json; charset=utf-8"));
    QVERIFY2(r->body.find(detailPart) != std::string::npos, r->body.c_str());

    if (QByteArray(QTest::currentDataTag()) == "empty text") {
        // A form without the audio, and a body that is no form at all.
        httplib::MultipartFormDataItems noAudio = {{"reference_text", speechText, "", ""}};
        auto missing = c.Post("/assess", noAudio);
        QCOMPARE(missing->status, 422);
        QCOMPARE(bodyOf(missing)["fields"][0]["loc"], Json::array({"body", "audio"}));
        auto raw = c.Post("/assess", wav, "audio/x-wav");
        QCOMPARE(raw->status, 400);
    }
}

// A word's band on the result screen starts at 55; below it the word shows red.
constexpr double redBelow = 55;

// The text's pieces between spaces.
std::vector<std::string> spaced(const std::string& text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

void TestServer::localScorerMarksTheReplacedWord_data()
{
    QTest::addColumn<std::string>("reference");
    QTest::addColumn<int>("replaced");
    QTest::newRow("last word") << std::string("He wants to be a dentist.") << 5;
    QTest::newRow("inner word") << std::string("He sleeps to be a farmer.") << 1;
}

void TestServer::localScorerMarksTheReplacedWord()
{
    QFETCH(std::string, reference);
    QFETCH(int, replaced);
    LocalScorer& scorer = SharedLocalScorer::instance();
    const Recording recording = readWav(fixtureBytes(speechFixture));

    // Read as written: no word is red.
    const Assessment own = scorer.assess(recording, speechText);
    for (const WordScore& w : own.words)
        QVERIFY2(w.accuracy >= redBelow, assessmentJson(own).dump().c_str());

    // The same take against a sentence with one other word: that word scores lowest, and red.
    const Assessment a = scorer.assess(recording, reference);
    QCOMPARE(a.words.size(), size_t(6));
    for (size_t k = 0; k < a.words.size(); ++k)
        if (int(k) != replaced)
            QVERIFY2(a.words[k].accuracy > a.words[size_t(replaced)].accuracy, assessmentJson(a).dump().c_str());
    QVERIFY2(a.words[size_t(replaced)].accuracy < redBelow, assessmentJson(a).dump().c_str());

    // The recognised text is the sentence as the scorer judged it said: a red word, the replaced
    // one among them, shows as the phones heard in its place, every other word as itself.
    QVERIFY(a.recognizedText);
    const std::vector<std::string> heard = spaced(*a.recognizedText);
    QCOMPARE(heard.size(), a.words.size());
    for (size_t k = 0; k < heard.size(); ++k)
        if (a.words[k].accuracy < redBelow)
            QVERIFY2(heard[k].size() > 2 && heard[k].front() == '/' && heard[k].back() == '/', a.recognizedText->c_str());
        else
            QCOMPARE(heard[k], a.words[k].word);
}

void TestServer::localScorerWeighsEachWordAgainstItsRival()
{
    LocalScorer& scorer = SharedLocalScorer::instance();
    const Recording recording = readWav(fixtureBytes(speechFixture));
    std::vector<WordEvidence> evidence;

    // Read as written, the competing alignment says each word as the strict one does, on the same
    // scale: nothing to choose between them.
    const Assessment own = scorer.assess(recording, speechText, &evidence);
    QCOMPARE(evidence.size(), size_t(6));
    for (const WordEvidence& e : evidence) {
        QVERIFY(e.aligned && !e.displaced);
        QVERIFY2(std::abs(e.rival) < 0.5, assessmentJson(own).dump().c_str());
    }

    // A replaced word loses clearly to the free phones the competitor put in its place, and more
    // than any other word of the sentence.
    for (const auto& [reference, replaced] : {std::pair<const char*, size_t>{"He wants to be a dentist.", 5}, {"He sleeps to be a farmer.", 1}}) {
        const Assessment a = scorer.assess(recording, reference, &evidence);
        QCOMPARE(evidence.size(), size_t(6));
        QVERIFY2(evidence[replaced].rival < -1, reference);
        for (size_t k = 0; k < evidence.size(); ++k)
            if (k != replaced)
                QVERIFY2(evidence[k].rival > evidence[replaced].rival, reference);
    }
}

void TestServer::localScorerLeavesOutSymbols()
{
    LocalScorer& scorer = SharedLocalScorer::instance();
    const Recording recording = readWav(fixtureBytes(speechFixture));
    const std::string plain = assessmentJson(scorer.assess(recording, speechText)).dump();
    // Emoji, pictographs and symbols, alone or stuck to a word, are no words to say.
    for (const char* text : {"He wants to be a farmer \xF0\x9F\x99\x82", "He wants to be a farmer\xF0\x9F\x99\x82.",
                             "\xE2\x98\x85 He wants \xE2\x9C\x93 to be a farmer \xE2\x9D\xA4\xEF\xB8\x8F",
                             "He wants to be a \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x8C\xBE farmer"})
        QCOMPARE(assessmentJson(scorer.assess(recording, text)).dump(), plain);
    QCOMPARE(LocalScorer::spokenWords("caf\xC3\xA9 \xE2\x82\xAC \xC2\xA9 2024 \xF0\x9F\x8E\x89!"),
             (std::vector<std::string>{"caf\xC3\xA9", "2024"}));

    // Nothing but pictures: nothing to score, and no failure.
    const Assessment none = scorer.assess(recording, "\xF0\x9F\x8E\x89 \xF0\x9F\x8E\x89");
    QVERIFY(none.words.empty());
    QCOMPARE(none.accuracy, 0.0);
}

void TestServer::localScorerFallsBackWhenTheAlignmentFails()
{
    LocalScorer& scorer = SharedLocalScorer::instance();
    const Recording recording = readWav(fixtureBytes(speechFixture));
    // Six times the sentence has more phones than the 2.98 s take has room for, so no alignment
    // can say it all; the words that were said are still found and scored, in order.
    std::string reference;
    for (int i = 0; i < 6; ++i)
        reference += std::string(speechText) + " ";
    const Assessment a = scorer.assess(recording, reference);
    QCOMPARE(a.words.size(), size_t(36));
    size_t timed = 0;
    std::int64_t previousEnd = 0;
    for (const WordScore& w : a.words) {
        if (!w.offsetMs) {
            QCOMPARE(w.accuracy, 0.0);
            continue;
        }
        ++timed;
        QVERIFY(*w.offsetMs >= previousEnd);
        previousEnd = *w.offsetMs + *w.durationMs;
    }
    QVERIFY2(timed >= 4 && timed < 36, assessmentJson(a).dump().c_str());
    QVERIFY2(a.accuracy > 0, assessmentJson(a).dump().c_str());
    // Words that could not be placed were not heard: the recognised text leaves them out.
    QVERIFY(a.recognizedText);
    QCOMPARE(spaced(*a.recognizedText).size(), timed);
}

// The server's scores of two corpus recordings are the ones scripts/train-scorer computed for them
// with the fitted model (check.json, written beside the model).
void TestServer::scoringModelAgreesWithItsTraining()
{
    std::ifstream file(std::string(KESTRUNE_SCORING_MODEL_DIR) + "/check.json");
    QVERIFY(file);
    const Json checks = Json::parse(file);
    QCOMPARE(checks.size(), size_t(2));
    LocalScorer& scorer = SharedLocalScorer::instance();
    constexpr double close = 0.01;
    for (const auto& [id, expected] : checks.items()) {
        const Recording recording = readWav(fixtureBytes(("speechocean-" + id + ".wav").c_str()));
        const Assessment a = scorer.assess(recording, expected["text"].get<std::string>());
        const std::string shown = id + ": " + assessmentJson(a).dump();
        QVERIFY2(std::abs(a.accuracy - expected["accuracy"].get<double>()) < close, shown.c_str());
        QVERIFY2(std::abs(a.fluency - expected["fluency"].get<double>()) < close, shown.c_str());
        QVERIFY2(std::abs(a.pronunciation - expected["pronunciation"].get<double>()) < close, shown.c_str());
        QVERIFY2(a.prosody && std::abs(*a.prosody - expected["prosody"].get<double>()) < close, shown.c_str());
        QCOMPARE(a.words.size(), expected["words"].size());
        for (size_t i = 0; i < a.words.size(); ++i) {
            QVERIFY2(std::abs(a.words[i].accuracy - expected["words"][i].get<double>()) < close, shown.c_str());
            QCOMPARE(a.words[i].phonemes.size(), expected["phonemes"][i].size());
            for (size_t k = 0; k < a.words[i].phonemes.size(); ++k)
                QVERIFY2(std::abs(a.words[i].phonemes[k].accuracy - expected["phonemes"][i][k].get<double>()) < close, shown.c_str());
        }
    }
}

void TestServer::scoringModelRefusesWhatItCannotRead_data()
{
    std::ifstream file(std::string(KESTRUNE_SCORING_MODEL_DIR) + "/scoring-model.json");
    const Json good = Json::parse(file);
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("detailPart");
    auto changed = [&](const std::function<void(Json&)>& change) {
        Json j = good;
        change(j);
        return j.dump();
    };
    QTest::newRow("not JSON") << std::string("{\"model\":") << std::string("malformed");
    QTest::newRow("other features") << changed([](Json& j) { j["features"]["phone"].erase(0); }) << std::string("other features");
    QTest::newRow("weights short") << changed([](Json& j) { j["model"]["phone"]["weights"] = Json::array({1.0}); })
                                   << std::string("other features");
    QTest::newRow("knots falling") << changed([](Json& j) { j["model"]["word_bands"] = Json::array({0, 8, 6, 10}); })
                                   << std::string("four rising knots");
    QTest::newRow("no bias") << changed([](Json& j) { j["model"]["sentence"]["total"].erase("bias"); }) << std::string("without a bias");
    QTest::newRow("tree looping back")
        << changed([](Json& j) {
               j["model"]["word"]["trees"] = Json::array({Json{{"feature", {0, -1}}, {"threshold", {0.5, 0}}, {"value", {0, 1}}, {"left", {0, -1}},
                                                               {"right", {1, -1}}}});
           })
        << std::string("malformed tree");
}

void TestServer::scoringModelRefusesWhatItCannotRead()
{
    QFETCH(std::string, text);
    QFETCH(std::string, detailPart);
    try {
        const ScoringModel model = ScoringModel::fromJson(text);
        // Some faults show only when the model scores.
        ScoredTake take;
        take.seconds = 1;
        take.phones = {{"AH"}};
        take.heardInPlace = {""};
        take.assessment.words = {WordScore{"a", 50, 100, 80, {PhonemeScore{"ʌ", 50}}}};
        WordEvidence e;
        e.aligned = true;
        e.phones = 1;
        e.voiced = 1;
        e.gops = {-2};
        e.phoneFrames = {8};
        e.loopPhones = {"AH"};
        e.loopShares = {1};
        take.evidence = {e};
        model.apply(take);
        QFAIL("a malformed model was taken");
    } catch (const std::runtime_error& e) {
        QVERIFY2(std::string(e.what()).find(detailPart) != std::string::npos, e.what());
    }
}

// What was heard instead goes out only where the scorer is sure of it; other phonemes keep the
// two members older clients read.
void TestServer::phonemesSayWhatWasHeardOnTheWire()
{
    Assessment a;
    WordScore w{"think", 30, 0, 400, {}};
    w.phonemes = {PhonemeScore{"θ", 20, std::string("s"), false}, PhonemeScore{"ɪ", 90, std::nullopt, false},
                  PhonemeScore{"ŋ", 10, std::nullopt, true}};
    a.words = {w};
    const Json phonemes = assessmentJson(a)["words"][0]["phonemes"];
    QCOMPARE(phonemes[0], (Json{{"phoneme", "θ"}, {"accuracy", 20.0}, {"sounded_like", "s"}}));
    QCOMPARE(phonemes[1], (Json{{"phoneme", "ɪ"}, {"accuracy", 90.0}}));
    QCOMPARE(phonemes[2], (Json{{"phoneme", "ŋ"}, {"accuracy", 10.0}, {"missing", true}}));

    // On a recording: the replaced word's low phonemes name what was heard or say it is missing,
    // and the words read as written carry no such note where they are not red.
    LocalScorer& scorer = SharedLocalScorer::instance();
    const Assessment replaced = scorer.assess(readWav(fixtureBytes(speechFixture)), "He wants to be a dentist.");
    size_t named = 0;
    for (const PhonemeScore& p : replaced.words.at(5).phonemes)
        named += p.soundedLike || p.missing ? 1 : 0;
    QVERIFY2(named > 0, assessmentJson(replaced).dump().c_str());
    for (const WordScore& word : replaced.words)
        for (const PhonemeScore& p : word.phonemes)
            if (p.accuracy >= redBelow)
                QVERIFY2(!p.soundedLike && !p.missing, assessmentJson(replaced).dump().c_str());
}

void TestServer::squeezedNeighboursAreGivenBack_data()
{
    // Three words; the middle one is squeezed (3 frames a phone, goodness 2) unless a row says
    // otherwise, and free phones displaced the last one.
    QTest::addColumn<double>("pace");
    QTest::addColumn<double>("goodness");
    QTest::addColumn<double>("voiced");
    QTest::addColumn<bool>("firstDisplaced");
    QTest::addColumn<bool>("lastDisplaced");
    QTest::addColumn<double>("lastPace");
    QTest::addColumn<bool>("givenBack");
    QTest::newRow("beside a displaced word") << 3.0 << 2.0 << 1.0 << false << true << 10.0 << true;
    QTest::newRow("no displaced neighbour") << 3.0 << 2.0 << 1.0 << false << false << 10.0 << false;
    QTest::newRow("the neighbour is squeezed too") << 3.0 << 2.0 << 1.0 << false << true << 3.0 << false;
    QTest::newRow("room to be said") << 8.0 << 2.0 << 1.0 << false << true << 10.0 << false;
    QTest::newRow("had frames of its own") << 3.0 << 30.0 << 1.0 << false << true << 10.0 << false;
    QTest::newRow("no voice there") << 3.0 << 2.0 << 0.5 << false << true << 10.0 << false;
    QTest::newRow("most of the sentence displaced") << 3.0 << 2.0 << 1.0 << true << true << 10.0 << false;
}

void TestServer::squeezedNeighboursAreGivenBack()
{
    QFETCH(double, pace);
    QFETCH(double, goodness);
    QFETCH(double, voiced);
    QFETCH(bool, firstDisplaced);
    QFETCH(bool, lastDisplaced);
    QFETCH(double, lastPace);
    QFETCH(bool, givenBack);
    auto word = [](double accuracy) { return WordScore{"w", accuracy, 0, 100, {PhonemeScore{"ah", accuracy}, PhonemeScore{"t", 80}}}; };
    auto evidence = [](double pace, double goodness, double voiced, bool displaced) {
        WordEvidence e;
        e.aligned = true;
        e.pace = pace;
        e.goodness = goodness;
        e.voiced = voiced;
        e.displaced = displaced;
        e.phones = 2;
        return e;
    };
    std::vector<WordScore> words = {word(90), word(2), word(20)};
    const std::vector<WordEvidence> found = {evidence(10, 80, 1, firstDisplaced), evidence(pace, goodness, voiced, false),
                                             evidence(lastPace, 20, 1, lastDisplaced)};
    LocalScorer::giveBackSqueezed(words, found);
    QCOMPARE(words[1].accuracy, givenBack ? 56.0 : 2.0);
    QCOMPARE(words[1].phonemes[0].accuracy, givenBack ? 56.0 : 2.0);
    QCOMPARE(words[1].phonemes[1].accuracy, 80.0);
    // The displaced word and the other neighbour keep their scores.
    QCOMPARE(words[0].accuracy, 90.0);
    QCOMPARE(words[2].accuracy, 20.0);
}

namespace {

// A stand-in for the Azure Speech endpoint, answering as its documentation shows.
struct SpeechServiceMock {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    std::mutex lock;
    std::vector<httplib::Request> requests;
    int status = 200;
    std::string answer;

    SpeechServiceMock()
    {
        http.Post("/speech/recognition/conversation/cognitiveservices/v1", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock);
            requests.push_back(req);
            res.status = status;
            res.set_content(answer, "application/json");
        });
        http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SpeechServiceMock()
    {
        http.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

const char* azureAnswer = R"({
  "RecognitionStatus": "Success", "Offset": 700000, "Duration": 18400000, "DisplayText": "Good morning, world.",
  "NBest": [{
    "Confidence": 0.97, "Lexical": "good morning uh world", "ITN": "good morning uh world", "MaskedITN": "good morning uh world",
    "Display": "Good morning, world.",
    "AccuracyScore": 86.5, "FluencyScore": 92.0, "CompletenessScore": 100.0, "PronScore": 88.7,
    "Words": [
      {"Word": "good", "Offset": 700000, "Duration": 2600000, "AccuracyScore": 100.0, "ErrorType": "None",
       "Phonemes": [{"Phoneme": "ɡ", "Offset": 700000, "Duration": 500000, "AccuracyScore": 100.0},
                    {"Phoneme": "ʊ", "Offset": 1200000, "Duration": 1200000, "AccuracyScore": 99.0},
                    {"Phoneme": "d", "Offset": 2400000, "Duration": 900000, "AccuracyScore": 98.0}]},
      {"Word": "morning", "Offset": 3400000, "Duration": 4234567,
       "PronunciationAssessment": {"AccuracyScore": 61.0, "ErrorType": "Mispronunciation"},
       "Phonemes": [{"Phoneme": "m", "PronunciationAssessment": {"AccuracyScore": 70.0}}]},
      {"Word": "uh", "Offset": 8000000, "Duration": 1000000, "AccuracyScore": 0, "ErrorType": "Insertion"},
      {"Word": "world", "AccuracyScore": 0, "ErrorType": "Omission"}
    ]
  }]
})";

} // namespace

void TestServer::scoringTurnsAreBounded()
{
    ScoringGate gate(1, 1, std::chrono::milliseconds(200));
    std::optional<ScoringGate::Ticket> first(gate.enter());
    // The second waits its turn; a third finds the queue full.
    auto second = std::async(std::launch::async, [&] {
        auto ticket = gate.enter();
        return true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
        gate.enter();
        QFAIL("a third caller got a turn");
    } catch (const Problem& p) {
        QCOMPARE(int(p.kind()), int(ProblemKind::busy));
        QVERIFY(p.retryAfterSeconds().value_or(0) > 0);
    }
    first.reset();
    QVERIFY(second.get());
    // A wait that runs out is refused as busy too.
    auto held = gate.enter();
    QVERIFY_THROWS_EXCEPTION(Problem, gate.enter());
}

void TestServer::decoderPoolsStayWithinTheirLimit()
{
    LocalScorer scorer(LocalScorer::defaultModelDir, 1);
    const Recording recording = readWav(fixtureBytes(speechFixture));
    std::vector<std::future<Assessment>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return scorer.assess(recording, speechText); }));
    const std::string first = assessmentJson(runs[0].get()).dump();
    for (size_t i = 1; i < runs.size(); ++i)
        QCOMPARE(assessmentJson(runs[i].get()).dump(), first);
    QCOMPARE(scorer.decoders(), size_t(4)); // one of each kind but the lenient aligner, built on first need
}

namespace {

// Everything a scoring says, its evidence to the last bit included.
std::string scoringOf(LocalScorer& scorer, const Recording& recording, const std::string& text)
{
    std::vector<WordEvidence> evidence;
    std::string all = assessmentJson(scorer.assess(recording, text, &evidence)).dump();
    char number[40];
    for (const WordEvidence& e : evidence)
        for (double v : [&] {
                 std::vector<double> values = {e.goodness, e.looped, e.heard, e.freed, e.ratio, e.rival, e.overrun, e.pace};
                 values.insert(values.end(), e.gops.begin(), e.gops.end());
                 values.insert(values.end(), e.freedGops.begin(), e.freedGops.end());
                 return values;
             }()) {
            std::snprintf(number, sizeof number, " %.17g", v);
            all += number;
        }
    return all;
}

// The folders of this process's senone dumps.
std::set<std::filesystem::path> senoneDirs()
{
    const std::string prefix = "kestrune-senones-" + std::to_string(::getpid()) + "-";
    std::set<std::filesystem::path> dirs;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            dirs.insert(entry.path());
    return dirs;
}

} // namespace

// The alignments search on the senone scores the phone loop computed. A scorer with nowhere to
// keep them computes its own in each decode: both give the same answers, to the last bit.
void TestServer::sharedSenoneScoresScoreAlike()
{
    const Recording recording = readWav(fixtureBytes(speechFixture));
    std::string sixTimes; // more than the take has room for: the lenient and prefix alignments run too
    for (int i = 0; i < 6; ++i)
        sixTimes += std::string(speechText) + " ";
    const std::vector<std::string> sentences = {speechText, "He wants to be a dentist.", "The city was already dirty.", sixTimes};

    const auto before = senoneDirs();
    std::vector<std::string> shared;
    {
        LocalScorer scorer(LocalScorer::defaultModelDir, 1);
        for (const std::string& text : sentences)
            shared.push_back(scoringOf(scorer, recording, text));
        // One folder for its one phone loop, and no dump left in it.
        const auto during = senoneDirs();
        QCOMPARE(during.size(), before.size() + 1);
        for (const auto& dir : during)
            if (!before.count(dir))
                QVERIFY2(std::filesystem::is_empty(dir), dir.c_str());
    }
    QCOMPARE(senoneDirs(), before); // gone with the scorer

    const QByteArray temp = qgetenv("TMPDIR");
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/kestrune-test");
    LocalScorer own(LocalScorer::defaultModelDir, 1);
    if (hadTemp)
        qputenv("TMPDIR", temp);
    else
        qunsetenv("TMPDIR");
    QCOMPARE(senoneDirs(), before);
    for (size_t i = 0; i < sentences.size(); ++i)
        QCOMPARE(scoringOf(own, recording, sentences[i]), shared[i]);
}

// A server killed while it ran leaves its senone folders behind; the next one to start removes
// those of processes that no longer run, and nothing else.
void TestServer::senoneDirsOfEndedServersGo()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const std::filesystem::path root = temp.path().toStdString();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QVERIFY(child > 0);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    const std::string ended = "kestrune-senones-" + std::to_string(child);
    const std::string running = "kestrune-senones-" + std::to_string(::getpid());
    auto folder = [&](const std::string& name) {
        std::filesystem::create_directories(root / name / "inner");
        std::ofstream(root / name / "inner" / "000000001.sen") << "scores";
        return root / name;
    };
    const std::vector<std::filesystem::path> gone = {folder(ended + "-0"), folder(ended + "-12")};
    const std::filesystem::path linkedTo = folder("elsewhere");
    std::filesystem::create_directory_symlink(linkedTo, root / (ended + "-1"));
    std::ofstream(root / (ended + "-2")) << "a file";
    const std::vector<std::filesystem::path> kept = {folder(running + "-900"), folder(ended), folder(ended + "-"), folder(ended + "-3x"),
                                                     folder(ended + "-3-4"), folder("kestrune-senones--3"), folder("kestrune-senones-0-3"),
                                                     folder("other-senones-" + std::to_string(child) + "-3"), root / (ended + "-2")};

    const QByteArray previous = qgetenv("TMPDIR");
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    std::optional<LocalScorer> scorer;
    scorer.emplace(LocalScorer::defaultModelDir, 1);
    if (hadTemp)
        qputenv("TMPDIR", previous);
    else
        qunsetenv("TMPDIR");

    for (const auto& dir : gone)
        QVERIFY2(!std::filesystem::exists(dir), dir.c_str());
    for (const auto& path : kept)
        QVERIFY2(std::filesystem::exists(path), path.c_str());
    QVERIFY(std::filesystem::is_symlink(root / (ended + "-1")));
    QVERIFY(std::filesystem::exists(linkedTo / "inner" / "000000001.sen"));
    // Its own folder goes with it, and only that.
    scorer.reset();
    for (const auto& path : kept)
        QVERIFY2(std::filesystem::exists(path), path.c_str());
}

void TestServer::azureMapping()
{
    SpeechServiceMock service;
    service.answer = azureAnswer;
    RunningServer s({}, std::make_unique<AzureScorer>("secret-key", "westeurope", service.url()));
    auto c = s.client();

    const Json readiness = bodyOf(c.Get("/readiness"));
    QCOMPARE(readiness["azure_speech_configured"], Json(true));
    QCOMPARE(readiness["azure_speech_reachable"], Json(true));
    QCOMPARE(readiness["azure_speech_region"], Json("westeurope"));
    QCOMPARE(readiness["scorer"], Json("azure"));

    const std::string wav = fixtureBytes(speechFixture);
    auto r = postAssess(c, wav, "Good morning, world.");
    QCOMPARE(r->status, 200);
    const Json a = bodyOf(r);
    checkAssessAnswer(a, 3);
    QCOMPARE(a["pronunciation_score"], Json(88.7));
    QCOMPARE(a["fluency_score"], Json(92.0));
    QCOMPARE(a["accuracy_score"], Json(86.5));
    QCOMPARE(a["recognized_text"], Json("Good morning, world."));
    const Json& good = a["words"][0];
    QCOMPARE(good["word"], Json("good"));
    QCOMPARE(good["offset_ms"], Json(70));
    QCOMPARE(good["duration_ms"], Json(260));
    QCOMPARE(good["phonemes"].size(), size_t(3));
    QCOMPARE(good["phonemes"][1], Json({{"phoneme", "ʊ"}, {"accuracy", 99.0}}));
    const Json& morning = a["words"][1];
    QCOMPARE(morning["accuracy"], Json(61.0));
    QCOMPARE(morning["duration_ms"], Json(423)); // 4234567 ticks of 100 ns
    QCOMPARE(morning["phonemes"][0]["accuracy"], Json(70.0));
    // The inserted "uh" is not a word of the sentence; the omitted "world" keeps no timing.
    QCOMPARE(a["words"][2]["word"], Json("world"));
    QVERIFY(a["words"][2]["offset_ms"].is_null());

    // What went to the service: the key, the recording and the assessment settings.
    QCOMPARE(service.requests.size(), size_t(1));
    const httplib::Request& sent = service.requests[0];
    QCOMPARE(sent.get_header_value("Ocp-Apim-Subscription-Key"), std::string("secret-key"));
    QCOMPARE(sent.get_param_value("language"), std::string("en-US"));
    QCOMPARE(sent.get_param_value("format"), std::string("detailed"));
    QVERIFY(sent.get_header_value("Content-Type").rfind("audio/wav", 0) == 0);
    QCOMPARE(readWav(sent.body).samples, readWav(wav).samples);
    const QByteArray settingsJson = QByteArray::fromBase64(QByteArray::fromStdString(sent.get_header_value("Pronunciation-Assessment")));
    const Json settings = Json::parse(settingsJson.toStdString());
    QCOMPARE(settings["ReferenceText"], Json("Good morning, world."));
    QCOMPARE(settings["GradingSystem"], Json("HundredMark"));
    QCOMPARE(settings["Granularity"], Json("Phoneme"));
    QCOMPARE(settings["EnableMiscue"], Json(true));
    QCOMPARE(settings["PhonemeAlphabet"], Json("IPA"));
}

void TestServer::azureFailures()
{
    SpeechServiceMock service;
    RunningServer s({}, std::make_unique<AzureScorer>("wrong-key", "westeurope", service.url()));
    auto c = s.client();
    const std::string wav = fixtureBytes(speechFixture);

    service.status = 401;
    service.answer = "{}";
    auto refused = postAssess(c, wav, speechText);
    QCOMPARE(refused->status, 502);
    QVERIFY(bodyOf(refused)["detail"].get<std::string>().find("key") != std::string::npos);
    QVERIFY(refused->body.find("wrong-key") == std::string::npos);

    // The service heard no speech: answered as the offline scorer answers a take without speech.
    service.status = 200;
    for (const char* status : {"InitialSilenceTimeout", "NoMatch", "BabbleTimeout"}) {
        service.answer = std::string(R"({"RecognitionStatus": ")") + status + R"(", "Offset": 0, "Duration": 30000000})";
        auto silent = postAssess(c, wav, "Good morning");
        QCOMPARE(silent->status, 422);
        QCOMPARE(silent->body, std::string(R"({"detail":"No speech was heard in the recording."})"));
    }
    // A silent take never reaches the service.
    const size_t asked = service.requests.size();
    QCOMPARE(postAssess(c, wavBytes(std::vector<std::int16_t>(Recording::sampleRate, 0)), "Good morning")->status, 422);
    QCOMPARE(service.requests.size(), asked);

    service.answer = "not json";
    QCOMPARE(postAssess(c, wav, speechText)->status, 502);

    // A region whose endpoint does not answer is configured but not reachable.
    const int closedPort = service.port;
    service.http.stop();
    RunningServer down({}, std::make_unique<AzureScorer>("key", "nowhere", "http://127.0.0.1:" + std::to_string(closedPort)));
    const Json readiness = bodyOf(down.client().Get("/readiness"));
    QCOMPARE(readiness["azure_speech_configured"], Json(true));
    QCOMPARE(readiness["azure_speech_reachable"], Json(false));
    auto downClient = down.client();
    QCOMPARE(postAssess(downClient, wav, speechText)->status, 502);
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
