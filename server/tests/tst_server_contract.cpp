// The server's contract as a client sees it over loopback, against a server program started as
// its own process: this build's kestrune-server, or another build named by
// KESTRUNE_SERVER_UNDER_TEST, started through KESTRUNE_SERVER_LAUNCHER when that is set (the
// Windows build under Wine). A foreign build's score of a real recording must be within 2 points
// of this build's score of the same file.
#include "stand_in_hub.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

// Listening on port 0 makes the system pick an unused port. The probe closes when the function
// returns, which leaves the port free for the server to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Reads the file in binary mode, so no byte is translated on the way. A file that cannot be opened
// gives an empty string, not an error.
std::string fixtureBytes(const char* name)
{
    std::ifstream file(std::string(KESTRUNE_SERVER_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A server program on a free port of 127.0.0.1, its data and captions in a temporary folder.
struct ServerProcess {
    // Declared before process, so it is destroyed after it: the folder is removed only once the
    // server using it has been stopped.
    QTemporaryDir home;
    QProcess process;
    int port = 0;
    // What the server wrote to standard error while starting. Nothing is added after the
    // constructor, so later output has to be read from process.
    QByteArray said;

    ServerProcess(const QString& program, const QString& launcher, const QStringList& arguments = {},
                  const QMap<QString, QString>& settings = {})
    {
        QDir(home.path()).mkpath(QStringLiteral("captions"));
        port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_PORT", QString::number(port));
        env.insert("KESTRUNE_DATA_DIR", home.filePath("data"));
        env.insert("KESTRUNE_CAPTIONS_DIR", home.filePath("captions"));
        env.insert("KESTRUNE_YTDLP", "kestrune-no-such-program");
        env.insert("KESTRUNE_SCORING_SLOTS", "1");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("WINEDEBUG", "-all");
        for (auto it = settings.begin(); it != settings.end(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardError);
        if (launcher.isEmpty())
            process.start(program, arguments);
        else
            process.start(launcher, QStringList{program} + arguments);
        QElapsedTimer waited;
        waited.start();
        // Wine sets up its prefix on the first start, which takes a while.
        while (!said.contains("listening on") && waited.elapsed() < 180000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(500);
            said += process.readAllStandardError();
        }
        qInfo("%s started in %lld ms: %s", qPrintable(QFileInfo(program).fileName()), waited.elapsed(), said.trimmed().constData());
    }

    // Asks the server to end, kills it if it has not done so within 10 seconds, then waits again
    // so that the killed process is gone before its folder is removed.
    ~ServerProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }

    // Judges by the gathered startup text, so it stays true after the server has ended.
    bool listening() const { return said.contains("listening on"); }

    QString captionsDir() const { return home.filePath("captions"); }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        return c;
    }
};

// No answer becomes a null value. Text that is not JSON becomes a discarded value, because the
// last argument turns off parse's exceptions.
Json bodyOf(const httplib::Result& r)
{
    return r ? Json::parse(r->body, nullptr, false) : Json();
}

httplib::Result postJson(httplib::Client& c, const char* path, const Json& body, const httplib::Headers& headers = {})
{
    return c.Post(path, headers, body.dump(), "application/json");
}

// 16 kHz mono 16-bit PCM, as the client records.
std::string wavBytes(const std::vector<std::int16_t>& samples)
{
    std::string out;
    // Writes the lowest byte first, as RIFF requires: 16000 is 0x3E80, so put(16000, 4) appends 80
    // 3E 00 00.
    auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t data = std::uint32_t(samples.size() * 2);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36. Three seconds of sound are 96000 data bytes, so 96036
    // is written.
    put(36 + data, 4);
    out += "WAVEfmt ";
    // In order: format chunk length, PCM, one channel, samples per second, bytes per second (16000
    // * 2), bytes per sample frame, bits per sample.
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    out += "data";
    put(data, 4);
    for (std::int16_t sample : samples)
        put(std::uint16_t(sample), 2);
    return out;
}

const char* speechFixture = "speech-he-wants-to-be-a-farmer.wav";
const char* speechText = "He wants to be a farmer.";

// Sends the speech fixture with its text and returns the score. No answer or a status other than
// 200 is logged and gives -1, which callers detect with a >= 0 check.
double assessedScore(const ServerProcess& s)
{
    auto c = s.client();
    httplib::MultipartFormDataItems form = {
        {"reference_text", speechText, "", ""}, {"locale", "en-US", "", ""}, {"audio", fixtureBytes(speechFixture), "take.wav", "audio/x-wav"}};
    auto r = c.Post("/assess", form);
    if (!r || r->status != 200) {
        qWarning("assess: %d %s", r ? r->status : 0, r ? r->body.c_str() : "no answer");
        return -1;
    }
    return bodyOf(r)["pronunciation_score"].get<double>();
}

// The default applies only when the variable is not set; one set to an empty value gives an empty
// path.
QString programUnderTest()
{
    return qEnvironmentVariable("KESTRUNE_SERVER_UNDER_TEST", QStringLiteral(KESTRUNE_SERVER_BINARY));
}

QString launcher()
{
    return qEnvironmentVariable("KESTRUNE_SERVER_LAUNCHER");
}

} // namespace

class TestServerContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void contract();
    void recordingsWithoutSpeechAreRefused_data();
    void recordingsWithoutSpeechAreRefused();
    void offlineScoreMatchesThisBuild();
    void speakerAudioRefusals_data();
    void speakerAudioRefusals();
    void endsWhenItsStdinCloses_data();
    void endsWhenItsStdinCloses();
    void fetchesTheModelFromAStandInHub();

private:
    // Shared by every test but endsWhenItsStdinCloses, which closes its server's input and so
    // starts its own. Accounts and rankings made by one test stay for the next.
    std::unique_ptr<ServerProcess> _server;
};

// When a check fails here, Qt Test runs none of the test functions, so they may take _server as
// present and listening.
void TestServerContract::initTestCase()
{
    QVERIFY2(QFile::exists(programUnderTest()), qPrintable(programUnderTest() + " is missing"));
    _server = std::make_unique<ServerProcess>(programUnderTest(), launcher());
    QVERIFY2(_server->listening(), _server->said.constData());
}

// The steps build on each other: the log-ins need the account registered before them, and bob's
// registration needs the entry guest-2 submitted.
void TestServerContract::contract()
{
    ServerProcess& s = *_server;
    auto c = s.client();

    auto health = c.Get("/health");
    QVERIFY(health);
    QCOMPARE(health->status, 200);
    QCOMPARE(bodyOf(health)["status"], Json("ok"));
    // A program tells its own server from another one on the port by these.
    QCOMPARE(bodyOf(health)["service"], Json("kestrune-server"));
    // Only the presence of a version is checked, because another build may carry a different one.
    QVERIFY2(bodyOf(health)["version"].is_string() && !bodyOf(health)["version"].get<std::string>().empty(), health->body.c_str());

    const Json readiness = bodyOf(c.Get("/readiness"));
    QCOMPARE(readiness["scorer"], Json("local"));
    QCOMPARE(readiness["azure_speech_configured"], Json(true));

    // Captions from the folder.
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_SERVER_FIXTURES "/abcdefghijk.vtt"), s.captionsDir() + "/abcdefghijk.vtt"));
    // The short link here and the long one below must both lead to the id abcdefghijk, whose file
    // was copied in while the server was already running.
    auto meta = postJson(c, "/youtube/metadata", Json{{"url", "https://youtu.be/abcdefghijk"}});
    QVERIFY(meta);
    QCOMPARE(meta->status, 200);
    QCOMPARE(bodyOf(meta)["captions_available"], Json(true));
    auto captions = postJson(c, "/transcribe/youtube-captions", Json{{"url", "https://www.youtube.com/watch?v=abcdefghijk"}});
    QVERIFY(captions);
    QCOMPARE(captions->status, 200);
    const Json segments = bodyOf(captions)["segments"];
    QCOMPARE(segments.size(), 2u);
    QCOMPARE(segments[0]["text"], Json("Hello there, how are you today? Fine."));

    // The embed page.
    auto page = c.Get("/youtube/embed/dQw4w9WgXcQ?start_ms=1200&end_ms=4800");
    QVERIFY(page);
    QCOMPARE(page->status, 200);
    // Compares the start of the header only, so a charset after the type is allowed.
    QVERIFY(page->get_header_value("Content-Type").find("text/html") == 0);
    QVERIFY(page->body.find("dQw4w9WgXcQ") != std::string::npos);
    // The end lies 1 ms before the start, the smallest reversed range.
    QCOMPARE(c.Get("/youtube/embed/dQw4w9WgXcQ?start_ms=5000&end_ms=4999")->status, 400);

    // Register, log in, and a ranking entry under the account.
    auto registered = postJson(c, "/auth/register", Json{{"email", "ann@example.org"}, {"username", "ann_1"}, {"password", "correct horse"}});
    QVERIFY(registered);
    QCOMPARE(registered->status, 200);
    QCOMPARE(bodyOf(registered)["user"]["username"], Json("ann_1"));
    QCOMPARE(postJson(c, "/auth/login", Json{{"login", "ann_1"}, {"password", "wrong horse"}})->status, 401);
    auto login = postJson(c, "/auth/login", Json{{"login", "ann@example.org"}, {"password", "correct horse"}});
    QVERIFY(login);
    QCOMPARE(login->status, 200);
    const std::string token = bodyOf(login)["session_token"];
    QCOMPARE(token.size(), 43u);
    auto me = c.Get("/auth/me", httplib::Headers{{"Authorization", "Bearer " + token}});
    QCOMPARE(me->status, 200);

    // Sent without a client_secret: a guest that claims nothing may still submit.
    auto guest = postJson(c, "/ranking/submit",
                          Json{{"episode_key", "talk-1"}, {"client_id", "guest-1"}, {"display_name", "Guest"}, {"score", 61.5}, {"attempts", 2}});
    QVERIFY(guest);
    QCOMPARE(guest->status, 200);
    auto board = c.Get("/ranking?episode_key=talk-1");
    QVERIFY(board);
    QCOMPARE(board->status, 200);
    const Json entries = bodyOf(board)["entries"];
    QCOMPARE(entries.size(), 1u);
    QCOMPARE(entries[0]["display_name"], Json("Guest"));
    QCOMPARE(entries[0]["score"], Json(61.5));

    // A guest's secret claims its id; register with it moves the guest's entries to the account.
    const std::string secretA(32, 'a'), secretB(32, 'b');
    auto claimed = postJson(c, "/ranking/submit",
                            Json{{"episode_key", "talk-2"}, {"client_id", "guest-2"}, {"display_name", "Guest"}, {"score", 40}, {"attempts", 1}, {"client_secret", secretA}});
    QVERIFY(claimed);
    QCOMPARE(claimed->status, 200);
    // The refused score is higher than the claimed 40, so the check for 40 at the end also shows
    // that this request changed nothing.
    auto wrongSecret = postJson(c, "/ranking/submit",
                                Json{{"episode_key", "talk-2"}, {"client_id", "guest-2"}, {"display_name", "Guest"}, {"score", 90}, {"attempts", 1}, {"client_secret", secretB}});
    QVERIFY(wrongSecret);
    QCOMPARE(wrongSecret->status, 403);
    auto bob = postJson(c, "/auth/register",
                        Json{{"email", "bob@example.org"}, {"username", "bob_1"}, {"password", "correct horse"}, {"client_id", "guest-2"}, {"client_secret", secretA}});
    QVERIFY(bob);
    QCOMPARE(bob->status, 200);
    QCOMPARE(bodyOf(bob)["ranking_entries_moved"], Json(1));
    const Json moved = bodyOf(c.Get("/ranking?episode_key=talk-2"))["entries"];
    QCOMPARE(moved.size(), 1u);
    QCOMPARE(moved[0]["is_guest"], Json(false));
    // The JSON library compares numbers by value, so 40 and 40.0 both match.
    QCOMPARE(moved[0]["score"], Json(40));

    // Refusals keep their statuses and details.
    QCOMPARE(c.Get("/no-such-path")->status, 404);
    // The body is not JSON either, so 413 shows that it was refused for its size and not for its
    // contents.
    auto tooLarge = c.Post("/auth/login", std::string(100 * 1024, 'x'), "application/json");
    QVERIFY(tooLarge);
    QCOMPARE(tooLarge->status, 413);
    QVERIFY(tooLarge->body.find("\"detail\"") != std::string::npos);
}

void TestServerContract::recordingsWithoutSpeechAreRefused_data()
{
    QTest::addColumn<std::vector<std::int16_t>>("samples");
    // Refused by its level alone.
    QTest::newRow("digital silence") << std::vector<std::int16_t>(3 * 16000, 0);
    // Loud and far from steady, but no word in it: refused by the offline scorer's decode.
    std::vector<std::int16_t> bursts(3 * 16000, 0);
    // A fixed seed gives the same noise on every run; the unsigned multiplication below wraps by
    // design.
    std::uint32_t seed = 11;
    for (size_t i = 0; i < bursts.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        if ((i / 3200) % 3 == 0) // 200 ms of every 600 ms, at about -20 dBFS
            bursts[i] = std::int16_t(std::lround((double(seed >> 8) / double(1u << 24) * 2 - 1) * 5700));
    }
    QTest::newRow("bursts of noise") << bursts;
}

void TestServerContract::recordingsWithoutSpeechAreRefused()
{
    QFETCH(std::vector<std::int16_t>, samples);
    auto c = _server->client();
    httplib::MultipartFormDataItems form = {
        {"reference_text", speechText, "", ""}, {"locale", "en-US", "", ""}, {"audio", wavBytes(samples), "take.wav", "audio/x-wav"}};
    auto r = c.Post("/assess", form);
    QVERIFY(r);
    QCOMPARE(r->status, 422);
    // The whole body is compared, so both rows must get the same words, whichever step refused
    // them.
    QCOMPARE(r->body, std::string(R"({"detail":"No speech was heard in the recording."})"));
}

void TestServerContract::offlineScoreMatchesThisBuild()
{
    const double score = assessedScore(*_server);
    QVERIFY(score >= 0);
    // With this build itself under test there is nothing to compare, so the score is only logged.
    // A launcher counts as another build even when the path is the same.
    if (launcher().isEmpty() && programUnderTest() == QStringLiteral(KESTRUNE_SERVER_BINARY)) {
        qInfo("%s: pronunciation score %.1f", speechFixture, score);
        return;
    }
    // Another build: this build's score of the same file is the reference.
    ServerProcess reference(QStringLiteral(KESTRUNE_SERVER_BINARY), QString());
    QVERIFY2(reference.listening(), reference.said.constData());
    const double expected = assessedScore(reference);
    qInfo("%s: pronunciation score %.1f under test, %.1f from this build", speechFixture, score, expected);
    QVERIFY(expected >= 0);
    // The limit is inclusive: 81.0 against 83.0 passes, 81.0 against 83.5 fails.
    QVERIFY2(std::abs(score - expected) <= 2.0, (std::to_string(score) + " vs " + std::to_string(expected)).c_str());
}

void TestServerContract::speakerAudioRefusals_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::newRow("a bad id") << QStringLiteral("video_id=abc&start_ms=0&end_ms=1000") << 400 << QStringLiteral("That is not a YouTube video id.");
    QTest::newRow("end before start") << QStringLiteral("video_id=abcdefghijk&start_ms=2000&end_ms=1000") << 400
                                      << QStringLiteral("end_ms must be later than start_ms.");
    QTest::newRow("longer than 60 s") << QStringLiteral("video_id=abcdefghijk&start_ms=0&end_ms=61000") << 400
                                      << QStringLiteral("The span is longer than 60 seconds: ask for one sentence at a time.");
    // This server has no yt-dlp.
    QTest::newRow("no audio to be had") << QStringLiteral("video_id=abcdefghijk&start_ms=0&end_ms=1000") << 404
                                        << QStringLiteral("The speaker's audio is not available for this video.");
}

void TestServerContract::speakerAudioRefusals()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QString, detail);
    auto c = _server->client();
    auto audio = c.Get(("/speaker-audio?" + query).toStdString());
    QVERIFY(audio);
    QCOMPARE(audio->status, status);
    QCOMPARE(bodyOf(audio)["detail"], Json(detail.toStdString()));
    // The comparison refuses the same span alike, once its aligner has loaded.
    const QUrlQuery parts(query);
    httplib::MultipartFormDataItems form{{"audio", fixtureBytes(speechFixture), "take.wav", "audio/x-wav"},
                                         {"reference_text", speechText, "", ""}};
    for (const char* name : {"video_id", "start_ms", "end_ms"})
        form.push_back({name, parts.queryItemValue(QString::fromLatin1(name)).toStdString(), "", ""});
    auto compared = c.Post("/compare", form);
    QVERIFY(compared);
    QCOMPARE(compared->status, status);
    QCOMPARE(bodyOf(compared)["detail"], Json(detail.toStdString()));
}

void TestServerContract::endsWhenItsStdinCloses_data()
{
    QTest::addColumn<bool>("option"); // started with --exit-on-stdin-close
    QTest::newRow("asked") << true;
    QTest::newRow("not asked") << false;
}

// The program that starts the server holds a pipe to its input; closing it ends a server that
// was asked to watch it, cleanly, and leaves any other running.
void TestServerContract::endsWhenItsStdinCloses()
{
    QFETCH(bool, option);
    ServerProcess s(programUnderTest(), launcher(), option ? QStringList{"--exit-on-stdin-close"} : QStringList{});
    QVERIFY2(s.listening(), s.said.constData());
    auto c = s.client();
    QCOMPARE(c.Get("/health")->status, 200);
    s.process.closeWriteChannel();
    if (!option) {
        // A false result after two seconds means that the process is still running; the request
        // after it shows that it also still answers.
        QVERIFY(!s.process.waitForFinished(2000));
        QCOMPARE(c.Get("/health")->status, 200);
        return;
    }
    QElapsedTimer sinceClosed;
    sinceClosed.start();
    QVERIFY2(s.process.waitForFinished(30000), "the server still runs after its input closed");
    qInfo("the server ended %lld ms after its input closed", sinceClosed.elapsed());
    // A crash or a kill would also end the process, so both the kind of exit and the code are
    // checked.
    QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.process.exitCode(), 0);
    // said stops at startup, so the reason for stopping has to be read from what arrived since.
    QVERIFY2((s.said + s.process.readAllStandardError()).contains("standard input closed"), "no word of why it stopped");
}

// --fetch-model against a stand-in hub (through WinHTTP in the Windows build), broken off and
// resumed, then the folder named as the learner's own, which readiness reports ready.
void TestServerContract::fetchesTheModelFromAStandInHub()
{
    kestrune::server::testing::StandInHub hub;
    QTemporaryDir dir;
    const QString folder = dir.filePath("model");
    QProcess fetch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUNE_MODEL", "test/tiny");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.insert("WINEDEBUG", "-all");
    fetch.setProcessEnvironment(env);
    fetch.setWorkingDirectory(dir.path());
    const QStringList arguments = {"--fetch-model", folder, "--model-hub", QString::fromStdString(hub.url())};
    auto run = [&] {
        if (launcher().isEmpty())
            fetch.start(programUnderTest(), arguments);
        else
            fetch.start(launcher(), QStringList{programUnderTest()} + arguments);
        fetch.waitForFinished(300000);
        return fetch.readAllStandardError();
    };
    // The hub breaks off midway: a failure, the part kept; the next run asks for the rest.
    hub.breakAfter = 100 * 1024;
    QByteArray said = run();
    QVERIFY2(fetch.exitCode() == 1 && said.contains("kept for the next try"), said.constData());
    QCOMPARE(QFileInfo(folder + "/model.safetensors.part").size(), qint64(100 * 1024));
    QVERIFY(!QFile::exists(folder + "/model.safetensors"));
    hub.breakAfter = 0;
    said = run();
    QVERIFY2(fetch.exitCode() == 0, said.constData());
    QCOMPARE(hub.seenRanges().back(), std::string("bytes=102400-"));
    QFile weights(folder + "/model.safetensors");
    QVERIFY(weights.open(QIODevice::ReadOnly));
    QVERIFY(weights.readAll().toStdString() == hub.big);
    QVERIFY(!QFile::exists(folder + "/model.safetensors.part"));
    for (const auto& small : kestrune::server::testing::smallFiles)
        QVERIFY(QFile::exists(folder + "/" + small.path));

    ServerProcess server(programUnderTest(), launcher(), {"--model-dir", folder}, {{"KESTRUNE_MODEL", "test/tiny"}});
    QVERIFY(server.listening());
    auto c = server.client();
    Json model;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
        model = bodyOf(c.Get("/readiness"))["pronunciation_model"];
        if (model.is_object() && model["state"] != "absent")
            break;
        QTest::qWait(50);
    }
    QCOMPARE(model["state"], Json("ready"));
    QCOMPARE(model["name"], Json("test/tiny"));
    QCOMPARE(model["percent"], Json(100));
}

QTEST_GUILESS_MAIN(TestServerContract)
#include "tst_server_contract.moc"
