// The pronunciation model's files: fetched from a stand-in for the model hub (small files, never
// the real model), resumed, refused on a wrong hash, a full disk or an unreachable hub, read from
// a learner's own folder, and reported by /readiness while the server keeps scoring.
#include "free_port.h"
#include "running_server.h"
#include "stand_in_hub.h"
#include "http/backend_server.h"
#include "http/hub_client.h"
#include "http/settings.h"
#include "scoring/local_scorer.h"
#include "store/model_files.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kestrune::server;
using namespace kestrune::server::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

using test_support::SharedLocalScorer;


std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

ModelFiles::Options fetchOptions(const std::string& hubUrl, const std::string& folder)
{
    ModelFiles::Options o;
    o.model = model;
    o.hubUrl = hubUrl;
    o.folder = folder;
    o.firstRetry = std::chrono::milliseconds(100);
    o.connect = [] { return makeHubConnection(); };
    return o;
}

// The names in a folder, sorted.
QStringList namesIn(const fs::path& folder)
{
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

const QStringList modelNames = {".kestrune-model.json", "config.json", "model.safetensors", "preprocessor_config.json", "vocab.json"};

// A tmpfs of the given size, when this machine lets the test mount one.
struct SmallDisk {
    QTemporaryDir dir;
    bool mounted = false;
    explicit SmallDisk(const QString& size)
    {
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir.path()}) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            QProcess::execute("umount", {dir.path()});
    }
};

// A server scoring with the shared offline scorer.
struct RunningServer : test_support::RunningServer {
    explicit RunningServer(ServerSettings settings)
        : test_support::RunningServer(std::move(settings), std::make_unique<SharedLocalScorer>())
    {
    }
    Json readiness() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        auto r = c.Get("/readiness");
        return r && r->status == 200 ? Json::parse(r->body) : Json();
    }
    // Waits, however long the machine takes, for the model's state to be `state`.
    Json waitForModel(const std::string& state) const
    {
        Json r;
        for (int i = 0; i < 6000; ++i) {
            r = readiness();
            if (r.is_object() && r["pronunciation_model"]["state"] == state)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return r;
    }
    // The scorer answers a recording, whatever the model is doing.
    void checkScores() const
    {
        std::ifstream file(std::string(KESTRUNE_SERVER_FIXTURES) + "/speech-he-wants-to-be-a-farmer.wav", std::ios::binary);
        std::stringstream wav;
        wav << file.rdbuf();
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        httplib::MultipartFormDataItems form = {
            {"reference_text", "He wants to be a farmer.", "", ""},
            {"locale", "en-US", "", ""},
            {"audio", wav.str(), "take.wav", "audio/x-wav"},
        };
        auto r = c.Post("/assess", form);
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        const Json answer = Json::parse(r->body);
        QCOMPARE(answer["scorer"], Json("local"));
        QVERIFY(answer["words"].size() == 6);
    }
};

} // namespace

class TestServerModel : public QObject {
    Q_OBJECT
private slots:
    void settingsOfTheModel_data();
    void settingsOfTheModel();
    void fetchesCheckedFilesOnce();
    void resumesWhereABrokenDownloadStopped();
    void failuresLeaveNoModelFile_data();
    void failuresLeaveNoModelFile();
    void diskRunningFullMidwayDeletesThePart();
    void learnersOwnFolder_data();
    void learnersOwnFolder();
    void readinessFollowsTheDownloadWhileScoring();
    void closingEndsAStalledDownload();
    void unreachableHubIsTriedAgainLater();
    void fetchModelCommand();
};

void TestServerModel::settingsOfTheModel_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("off");
    QTest::newRow("default") << "" << "" << true << false;
    QTest::newRow("off") << "KESTRUNE_MODEL" << "off" << true << true;
    QTest::newRow("another model") << "KESTRUNE_MODEL" << "facebook/wav2vec2-lv-60-espeak-cv-ft" << true << false;
    QTest::newRow("a path, not a name") << "KESTRUNE_MODEL" << "../../etc" << false << false;
    QTest::newRow("three parts") << "KESTRUNE_MODEL" << "a/b/c" << false << false;
    QTest::newRow("no owner") << "KESTRUNE_MODEL" << "wav2vec2" << false << false;
    QTest::newRow("a query in the name") << "KESTRUNE_MODEL" << "a/b?x=1" << false << false;
    QTest::newRow("hub over https") << "KESTRUNE_MODEL_HUB" << "https://hub.example" << true << false;
    QTest::newRow("hub without a scheme") << "KESTRUNE_MODEL_HUB" << "hub.example" << false << false;
}

void TestServerModel::settingsOfTheModel()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(bool, off);
    std::map<std::string, std::string> env;
    if (!key.isEmpty())
        env[key.toStdString()] = value.toStdString();
    try {
        const ServerSettings s = loadSettings("/nonexistent/.env", env);
        QVERIFY(accepted);
        QCOMPARE(s.modelOff, off);
        if (key == "KESTRUNE_MODEL" && !off)
            QCOMPARE(QString::fromStdString(s.model), value);
        if (key.isEmpty())
            QCOMPARE(QString::fromStdString(s.model), QString("facebook/wav2vec2-base-960h"));
    } catch (const std::invalid_argument& e) {
        QVERIFY2(!accepted, e.what());
        QVERIFY(QString(e.what()).contains(key));
    }
    // A server made in code fetches nothing unless asked.
    QVERIFY(ServerSettings{}.modelOff);
}

void TestServerModel::fetchesCheckedFilesOnce()
{
    StandInHub hub;
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "models" / "test--tiny";
    QCOMPARE(ModelFiles::folderUnder(dir.path().toStdString(), model), folder.generic_string());
    {
        ModelFiles files(fetchOptions(hub.url(), folder.string()));
        QCOMPARE(files.status().state, ModelStatus::State::absent);
        const ModelStatus s = files.fetchOnce();
        QCOMPARE(s.state, ModelStatus::State::ready);
        QCOMPARE(s.folder, folder.generic_string());
    }
    QCOMPARE(namesIn(folder), modelNames);
    QVERIFY(readFile(folder / "model.safetensors") == hub.big);
    QCOMPARE(readFile(folder / "vocab.json"), std::string(smallFiles[2].content));
    QVERIFY(!fs::exists(folder / "README.md")); // only what the model is made of
    // A complete folder is ready without the hub.
    hub.server.stop();
    ModelFiles again(fetchOptions(hub.url(), folder.string()));
    QCOMPARE(again.fetchOnce().state, ModelStatus::State::ready);
    QCOMPARE(hub.listRequests.load(), 1);
}

void TestServerModel::resumesWhereABrokenDownloadStopped()
{
    StandInHub hub;
    QTemporaryDir dir;
    const fs::path folder(dir.path().toStdString());
    hub.breakAfter = 100 * 1024;
    {
        ModelFiles files(fetchOptions(hub.url(), folder.string()));
        const ModelStatus s = files.fetchOnce();
        QCOMPARE(s.state, ModelStatus::State::failed);
        QVERIFY2(QString::fromStdString(s.problem).contains("kept for the next try"), s.problem.c_str());
    }
    // Nothing half-written under the model's own name; the part holds what came.
    QVERIFY(!fs::exists(folder / "model.safetensors"));
    QCOMPARE(fs::file_size(folder / "model.safetensors.part"), uintmax_t(100 * 1024));

    // A restarted server asks for the rest only.
    hub.breakAfter = 0;
    ModelFiles files(fetchOptions(hub.url(), folder.string()));
    QCOMPARE(files.fetchOnce().state, ModelStatus::State::ready);
    const auto ranges = hub.seenRanges();
    QCOMPARE(ranges.size(), size_t(2));
    QCOMPARE(ranges[0], std::string());
    QCOMPARE(ranges[1], std::string("bytes=102400-"));
    QVERIFY(readFile(folder / "model.safetensors") == hub.big);
    QCOMPARE(namesIn(folder), modelNames);
}

void TestServerModel::failuresLeaveNoModelFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("partKept");
    QTest::newRow("wrong hash") << "hash" << "did not match the hash the model hub publishes for it, so it was deleted" << false;
    QTest::newRow("unreachable hub") << "unreachable" << "could not be reached" << false;
    QTest::newRow("no such model") << "model" << "the model hub has no model named test/missing (HTTP 404)" << false;
    QTest::newRow("full disk") << "disk" << "There is not enough disk space for the pronunciation model in" << false;
}

void TestServerModel::failuresLeaveNoModelFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, sentence);
    QFETCH(bool, partKept);
    StandInHub hub;
    QTemporaryDir dir;
    std::unique_ptr<SmallDisk> disk;
    fs::path folder(dir.path().toStdString());
    ModelFiles::Options o = fetchOptions(hub.url(), folder.string());
    if (failure == "hash") {
        hub.servedBig[1000] ^= 1; // same size, another hash
    } else if (failure == "unreachable") {
        o.hubUrl = "http://127.0.0.1:" + std::to_string(testing::freePort());
    } else if (failure == "model") {
        o.model = "test/missing";
    } else if (failure == "disk") {
        disk = std::make_unique<SmallDisk>("128k"); // less than the weights
        if (!disk->mounted)
            QSKIP("this machine does not let the test mount a tmpfs");
        folder = fs::path(disk->dir.path().toStdString()) / "models";
        o.folder = folder.string();
    }
    ModelFiles files(o);
    const ModelStatus s = files.fetchOnce();
    QCOMPARE(s.state, ModelStatus::State::failed);
    QVERIFY2(QString::fromStdString(s.problem).contains(sentence), s.problem.c_str());
    QVERIFY(QString::fromStdString(s.problem).endsWith('.'));
    if (fs::exists(folder)) {
        QVERIFY(!fs::exists(folder / "model.safetensors"));
        QVERIFY(!fs::exists(folder / ".kestrune-model.json"));
        QCOMPARE(fs::exists(folder / "model.safetensors.part"), partKept);
    }
}

void TestServerModel::diskRunningFullMidwayDeletesThePart()
{
    SmallDisk disk("1m");
    if (!disk.mounted)
        QSKIP("this machine does not let the test mount a tmpfs");
    StandInHub hub;
    const fs::path folder = fs::path(disk.dir.path().toStdString()) / "models";
    // Something else fills the disk once the download has begun (past the check of free space).
    hub.afterFirstPiece = [&] {
        const auto free = fs::space(disk.dir.path().toStdString()).available;
        writeFile(fs::path(disk.dir.path().toStdString()) / "filler", std::string(size_t(free), 'x'));
    };
    ModelFiles files(fetchOptions(hub.url(), folder.string()));
    const ModelStatus s = files.fetchOnce();
    QCOMPARE(s.state, ModelStatus::State::failed);
    QVERIFY2(QString::fromStdString(s.problem).contains("The disk ran full"), s.problem.c_str());
    QVERIFY(!fs::exists(folder / "model.safetensors"));
    QVERIFY(!fs::exists(folder / "model.safetensors.part"));
}

void TestServerModel::learnersOwnFolder_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("problem");
    QTest::newRow("complete") << "" << "";
    QTest::newRow("a file missing") << "remove vocab.json" << "has no vocab.json.";
    QTest::newRow("a file cut short") << "cut model.safetensors" << "holds a model.safetensors of 1000 bytes, not the model's 307200.";
}

void TestServerModel::learnersOwnFolder()
{
    QFETCH(QString, change);
    QFETCH(QString, problem);
    // A folder fetched once (its list of sizes in it), then named by the learner: never downloaded into.
    StandInHub hub;
    QTemporaryDir dir;
    const fs::path folder(dir.path().toStdString());
    QCOMPARE(ModelFiles(fetchOptions(hub.url(), folder.string())).fetchOnce().state, ModelStatus::State::ready);
    if (change.startsWith("remove"))
        fs::remove(folder / change.section(' ', 1).toStdString());
    if (change.startsWith("cut"))
        fs::resize_file(folder / change.section(' ', 1).toStdString(), 1000);
    const int listed = hub.listRequests;

    ServerSettings settings;
    settings.modelOff = false;
    settings.model = model;
    settings.modelHub = hub.url();
    settings.modelDir = folder.string();
    RunningServer server(settings);
    const Json r = server.waitForModel(problem.isEmpty() ? "ready" : "failed");
    const Json& m = r["pronunciation_model"];
    if (problem.isEmpty()) {
        QCOMPARE(m["error"], Json(nullptr));
        QCOMPARE(m["percent"], Json(100));
    } else {
        QVERIFY2(QString::fromStdString(m["error"].get<std::string>()).endsWith(problem), m.dump().c_str());
        QVERIFY(QString::fromStdString(m["error"].get<std::string>()).contains(QString::fromStdString(folder.generic_string())));
    }
    QCOMPARE(hub.listRequests.load(), listed);
    QCOMPARE(hub.seenRanges().size(), size_t(1));
}

void TestServerModel::readinessFollowsTheDownloadWhileScoring()
{
    StandInHub hub;
    hub.holdAfter = 64 * 1024;
    ServerSettings settings;
    settings.modelOff = false;
    settings.model = model;
    settings.modelHub = hub.url();
    RunningServer server(settings);

    // Held midway: downloading, with its progress; the scorer answers meanwhile.
    size_t small = 0;
    for (const SmallFile& f : smallFiles)
        small += std::strlen(f.content);
    const size_t total = small + hub.big.size();
    Json r;
    for (int i = 0; i < 6000; ++i) {
        r = server.readiness();
        if (r["pronunciation_model"]["bytes"] == small + 64 * 1024)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Json& m = r["pronunciation_model"];
    QCOMPARE(m["name"], Json(model));
    QCOMPARE(m["state"], Json("downloading"));
    QCOMPARE(m["bytes"], Json(small + 64 * 1024));
    QCOMPARE(m["total"], Json(total));
    QCOMPARE(m["percent"], Json(int((small + 64 * 1024) * 100 / total)));
    QCOMPARE(m["error"], Json(nullptr));
    // The old members stay as they were.
    QCOMPARE(r["azure_speech_configured"], Json(true));
    QCOMPARE(r["scorer"], Json("local"));
    server.checkScores();
    QVERIFY(!fs::exists(fs::path(server.data.path().toStdString()) / "models" / "test--tiny" / "model.safetensors"));

    hub.release();
    r = server.waitForModel("ready");
    QCOMPARE(r["pronunciation_model"]["percent"], Json(100));
    QCOMPARE(namesIn(fs::path(server.data.path().toStdString()) / "models" / "test--tiny"), modelNames);
    server.checkScores();

    // Turned off, the model is never fetched and says so.
    ServerSettings off = settings;
    off.modelOff = true;
    RunningServer without(off);
    QCOMPARE(without.readiness()["pronunciation_model"],
             (Json{{"name", nullptr}, {"state", "off"}, {"bytes", 0}, {"total", 0}, {"percent", 0}, {"error", nullptr}}));
    QVERIFY(!fs::exists(fs::path(without.data.path().toStdString()) / "models"));
}

void TestServerModel::closingEndsAStalledDownload()
{
    // A hub that stops sending midway: a server that ends does not wait out the stall.
    StandInHub hub;
    hub.holdAfter = 64 * 1024;
    QTemporaryDir dir;
    auto files = std::make_unique<ModelFiles>(fetchOptions(hub.url(), dir.path().toStdString()));
    files->start();
    QTRY_VERIFY_WITH_TIMEOUT(files->status().bytes >= 64 * 1024, 60000);
    QElapsedTimer closing;
    closing.start();
    files.reset();
    QVERIFY2(closing.elapsed() < 30000, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(!fs::exists(fs::path(dir.path().toStdString()) / "model.safetensors"));
    QVERIFY(fs::exists(fs::path(dir.path().toStdString()) / "model.safetensors.part"));
}

void TestServerModel::unreachableHubIsTriedAgainLater()
{
    const int port = testing::freePort();
    ServerSettings settings;
    settings.modelOff = false;
    settings.model = model;
    settings.modelHub = "http://127.0.0.1:" + std::to_string(port);
    settings.modelFirstRetry = std::chrono::milliseconds(200);
    RunningServer server(settings);
    const Json failed = server.waitForModel("failed");
    const std::string sentence = failed["pronunciation_model"]["error"].get<std::string>();
    QVERIFY2(QString::fromStdString(sentence).contains("could not be reached"), sentence.c_str());
    QVERIFY2(QString::fromStdString(sentence).contains("It is tried again in"), sentence.c_str());
    server.checkScores();
    // The hub comes up on that address: a later try fetches the model.
    StandInHub hub(port);
    QCOMPARE(hub.port, port);
    QCOMPARE(server.waitForModel("ready")["pronunciation_model"]["state"], Json("ready"));
}

void TestServerModel::fetchModelCommand()
{
    StandInHub hub;
    QTemporaryDir dir;
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUNE_MODEL", QString::fromStdString(model));
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(dir.path());
    const QString folder = dir.path() + "/cache";
    server.start(KESTRUNE_SERVER_BINARY, {"--fetch-model", folder, "--model-hub", QString::fromStdString(hub.url())});
    QVERIFY(server.waitForFinished(120'000));
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(QString::fromUtf8(server.readAllStandardError()).contains("test/tiny is in " + folder));
    QCOMPARE(namesIn(folder.toStdString()), modelNames);

    // A hub that is not there: a sentence and a failing exit.
    server.start(KESTRUNE_SERVER_BINARY, {"--fetch-model", dir.path() + "/other", "--model-hub",
                                          "http://127.0.0.1:" + QString::number(testing::freePort())});
    QVERIFY(server.waitForFinished(120'000));
    QCOMPARE(server.exitCode(), 1);
    QVERIFY(QString::fromUtf8(server.readAllStandardError()).contains("could not be reached"));
}

QTEST_GUILESS_MAIN(TestServerModel)
#include "tst_server_model.moc"
