// The program brings up its own local backend: the real kestrune-server, started, found,
// refused and stopped, and the home screen's band that tells the learner.
#include "app/app.h"
#include "app/app_container.h"
#include "app/local_server_supervisor.h"
#include "core/config/editor_picks.h"
#include "data/api/http_client.h"
#include "data/repositories/podcast_repository.h"
#include "features/home/editor_pick_card.h"
#include "features/home/model_band.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <mutex>

using namespace kestrune;

Q_DECLARE_METATYPE(std::optional<kestrune::PronunciationModelState>)

namespace {

// Whether something on the port answers "/health" as the Kestrune server does.
bool healthy(int port)
{
    // One second for each timeout bounds the probe, so a port that accepts a connection but never
    // replies gives false instead of holding up the test.
    HttpClient::Options options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.receiveTimeout = std::chrono::milliseconds(1000);
    HttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), options);
    HttpRequest request;
    request.path = QStringLiteral("/health");
    try {
        const HttpResponse response = test::waitFor(client.send(request));
        // The is_object() check comes first because value() throws on JSON that is not an object.
        // A missing "status" falls back to an empty string and gives false. Another program that
        // replies {"status":"ok"} passes too, so this alone does not prove whose server is
        // answering.
        return response.data.is_object() && response.data.value("status", std::string()) == "ok";
    } catch (...) {
        return false;
    }
}

// Member order matters: folder is built before the container that receives paths inside it, and
// the container before the window that uses it. Destruction runs in reverse, so the window goes
// first and the folder last.
struct Program {
    test::TestFolder folder;
    int port;
    AppContainer container;
    KestruneApp window;

    static LocalServerLaunch launchIn(const test::TestFolder& folder)
    {
        // Static and handed the folder, because it is called from the constructor's initialiser
        // list, while container and window do not exist yet.
        LocalServerLaunch launch;
        launch.program = QStringLiteral(KESTRUNE_SERVER_PATH);
        launch.workingDir = folder.filePath(QStringLiteral("server"));
        launch.dataDir = folder.filePath(QStringLiteral("server/data"));
        launch.captionsDir = folder.filePath(QStringLiteral("server/captions"));
        launch.pollInterval = std::chrono::milliseconds(100);
        return launch;
    }

    // Sets up the program without calling start(). Tests do that themselves, which leaves them
    // time to put files in the server's folder or occupy the port first.
    explicit Program(int port, QString host = QStringLiteral("127.0.0.1"))
        : port(port),
          container(AppContainerOverrides{folder.platform(),
                                          QUrl(QStringLiteral("http://%1:%2").arg(host).arg(port)),
                                          {},
                                          {},
                                          launchIn(folder)}),
          window(container)
    {
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window.resize(720, 900);
        // isVisible() is true only when the parents are shown as well, so the checks on the band
        // and its retry button depend on this call.
        window.show();
    }

    LocalServerSupervisor& supervisor() { return *container.localServerSupervisor(); }
    // Looked up by object name on every call, so renaming the widget in the view breaks these
    // tests at run time, not at compile time.
    QWidget* band() { return window.findChild<QWidget*>(QStringLiteral("localServerBand")); }
    QString bandText() { return window.findChild<QLabel*>(QStringLiteral("localServerText"))->text(); }
};

// A listener that takes connections and never answers, or answers every request with body.
struct SilentListener {
    QTcpServer server;
    // Holds plain pointers without owning them: sockets from nextPendingConnection() are children
    // of the server and are deleted with it.
    QList<QTcpSocket*> held;
    explicit SilentListener(int port, QByteArray body = {})
    {
        server.listen(QHostAddress::LocalHost, quint16(port));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, body] {
            // One signal may stand for several waiting connections, so the loop drains the queue.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                held << socket;
                // With no body the connection stays open and unanswered, so the client connects
                // and then waits in vain for a reply.
                if (body.isEmpty())
                    continue;
                // The request is not parsed: incoming bytes trigger the same reply whatever path
                // was asked for. For {"status":"ok"} the Content-Length is 15.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the reply is not cut
                    // short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

// A local server of ours that answers readiness as the test sets it: the pronunciation model
// downloading, failed, ready.
struct ModelReportingServer {
    test::ScriptedServer server;
    std::mutex lock;
    std::string readiness;

    ModelReportingServer()
    {
        server.on("GET", "/health", {200, R"({"status":"ok","service":"kestrune-server","version":"1"})"});
        server.on("GET", "/readiness", [this](const test::RecordedRequest&) {
            std::lock_guard guard(lock);
            return test::ScriptedReply{200, readiness};
        });
    }
    void report(const std::string& state, int percent, const std::string& error = {})
    {
        const long long total = 377'609'947;
        const std::string model = R"({"azure_speech_configured":true,"azure_speech_reachable":true,"scorer":"local","pronunciation_model":{)"
                                  R"("name":"facebook/wav2vec2-base-960h","state":")" + state + R"(","bytes":)" + std::to_string(total * percent / 100)
                                  + R"(,"total":)" + std::to_string(total) + R"(,"percent":)" + std::to_string(percent)
                                  + R"(,"error":)" + (error.empty() ? std::string("null") : "\"" + error + "\"") + "}}";
        std::lock_guard guard(lock);
        readiness = model;
    }
};

const std::string hubUnreachable = "The pronunciation model could not be downloaded: the model hub at https://huggingface.co could not be "
                                   "reached (no connection could be made). It is tried again in 30 s.";

} // namespace

class TestLocalServer : public QObject {
    Q_OBJECT
private slots:
    void startsTheServerAndAPickOpens();
    void foreignListenerIsReportedNotReplaced_data();
    void foreignListenerIsReportedNotReplaced();
    void killedServerComesBackOnTryAgain();
    void exitStopsOnlyTheServerItStarted();
    void remoteBackendStartsNothing();
    void modelBandFollowsTheDownload();
    void modelBandViews_data();
    void modelBandViews();
    void screenshots();
};

void TestLocalServer::startsTheServerAndAPickOpens()
{
    const int port = test::closedPort();
    Program p(port);
    // The captions of the first pick, as an offline learner would have them.
    const EditorPick pick = editorPicks().first();
    QVERIFY(QDir().mkpath(p.folder.filePath(QStringLiteral("server/captions"))));
    // The path must match captionsDir in launchIn(), and the file is named after the pick's video
    // id. It is written before start(), so it is in place when the server comes up.
    QFile vtt(p.folder.filePath(QStringLiteral("server/captions/%1.vtt").arg(pick.videoId)));
    QVERIFY(vtt.open(QIODevice::WriteOnly));
    vtt.write("WEBVTT\n\n00:00:00.500 --> 00:00:02.000\nHello there friend\n\n00:00:02.500 --> 00:00:04.000\nSee you soon\n");
    // Closing flushes the text to disk, where the separate server process can read it.
    vtt.close();

    QVERIFY(p.band()->isHidden());
    p.supervisor().start();
    QTRY_VERIFY(p.band()->isVisible());
    QCOMPARE(p.bandText(), QStringLiteral("Starting the local server…"));
    QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Running, slowMachineMs);
    QVERIFY(p.band()->isHidden());
    QVERIFY(p.supervisor().ownsServer());
    QVERIFY(healthy(port));

    // A tap on the pick adds it through the started server and opens its episode.
    EditorPickCard* card = nullptr;
    // Matched by video id, so the test does not depend on the order in which the cards are found.
    for (EditorPickCard* c : p.window.findChildren<EditorPickCard*>()) {
        if (c->pick().videoId == pick.videoId)
            card = c;
    }
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(p.container.router().pages().last().location.startsWith(QStringLiteral("/episode/")), slowMachineMs);
    // Splitting "/episode/12" at the slashes gives "", "episode" and "12"; section 2 is therefore
    // the id, 12.
    const qint64 id = p.container.router().pages().last().location.section(QLatin1Char('/'), 2, 2).toLongLong();
    const auto prepared = test::waitFor(p.container.repository().prepareSegments(id));
    QVERIFY(prepared.segmentCount >= 1);
    const auto segments = test::waitFor(p.container.repository().getSegmentsForEpisode(id));
    QCOMPARE(segments.size(), qsizetype(prepared.segmentCount));
    // A prefix check holds whether the two cues end up as one segment or several, in line with the
    // count of at least one above.
    QVERIFY2(segments.first().referenceText.startsWith(QStringLiteral("Hello there friend")),
             qPrintable(segments.first().referenceText));
}

void TestLocalServer::foreignListenerIsReportedNotReplaced_data()
{
    // The port is not known when the rows are built, so report keeps its %1 until the test fills
    // it in.
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("report");
    // Another program's health check may say "ok" too; only ours names itself.
    QTest::newRow("another program's server") << QStringLiteral("answers") << QStringLiteral("Port %1 is in use by another program");
    QTest::newRow("a listener that never answers")
        << QStringLiteral("silent") << QStringLiteral("The local server on port %1 does not answer.");
}

void TestLocalServer::foreignListenerIsReportedNotReplaced()
{
    QFETCH(QString, listener);
    QFETCH(QString, report);
    const int port = test::closedPort();
    // Takes the port before the supervisor starts. The "answers" row sends a body that would
    // satisfy healthy(), yet the supervisor must still end in Failed.
    SilentListener foreign(port, listener == QStringLiteral("answers") ? QByteArray(R"({"status":"ok"})") : QByteArray());
    QVERIFY(foreign.server.isListening());
    Program p(port);
    p.supervisor().start();
    QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Failed, slowMachineMs);
    QVERIFY(!p.supervisor().ownsServer());
    QVERIFY(p.band()->isVisible());
    QVERIFY2(p.bandText().contains(report.arg(port)), qPrintable(p.bandText()));
    QVERIFY(p.window.findChild<QWidget*>(QStringLiteral("localServerRetry"))->isVisible());
}

void TestLocalServer::killedServerComesBackOnTryAgain()
{
    const int port = test::closedPort();
    Program p(port);
    p.supervisor().start();
    QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Running, slowMachineMs);
    ::kill(pid_t(p.supervisor().serverProcessId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Failed, slowMachineMs);
    QTRY_VERIFY(p.band()->isVisible());
    QVERIFY2(p.bandText().startsWith(QStringLiteral("The local server stopped")), qPrintable(p.bandText()));
    // A sentence, not the server's log: that goes to the details line.
    QVERIFY2(!p.bandText().contains(QStringLiteral("kestrune-server")), qPrintable(p.bandText()));
    auto* details = p.window.findChild<QLabel*>(QStringLiteral("localServerDetails"));
    QVERIFY(details->isVisible());
    QVERIFY2(details->text().startsWith(QStringLiteral("It crashed.")), qPrintable(details->text()));
    QTest::mouseClick(p.window.findChild<QAbstractButton*>(QStringLiteral("localServerRetry")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Running, slowMachineMs);
    QVERIFY(p.band()->isHidden());
    QVERIFY(healthy(port));
}

void TestLocalServer::exitStopsOnlyTheServerItStarted()
{
    // Started by the program: gone with it.
    const int port = test::closedPort();
    {
        // The block ends the Program's life before the check below. That check does not wait, so
        // the server must have stopped answering by the time the destructor returns.
        Program p(port);
        p.supervisor().start();
        QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Running, slowMachineMs);
        QVERIFY(healthy(port));
    }
    QVERIFY(!healthy(port));

    // Found running: left running.
    test::TestFolder outside;
    const int other = test::closedPort();
    QProcess external;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_PORT"), QString::number(other));
    env.insert(QStringLiteral("KESTRUNE_DATA_DIR"), outside.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESTRUNE_CAPTIONS_DIR"), outside.filePath(QStringLiteral("captions")));
    external.setProcessEnvironment(env);
    external.setWorkingDirectory(outside.path());
    external.start(QStringLiteral(KESTRUNE_SERVER_PATH), {});
    QVERIFY(external.waitForStarted());
    // waitForStarted() only tells that the process was launched. The supervisor must find a server
    // that already answers, or it could start one of its own.
    QTRY_VERIFY_WITH_TIMEOUT(healthy(other), slowMachineMs);
    {
        Program p(other);
        p.supervisor().start();
        QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Running, slowMachineMs);
        // Running without ownership is the state of a server that was found, not started.
        QVERIFY(!p.supervisor().ownsServer());
        QVERIFY(p.band()->isHidden());
    }
    QVERIFY(healthy(other));
    external.terminate();
    QVERIFY(external.waitForFinished(5000));
}

void TestLocalServer::remoteBackendStartsNothing()
{
    Program p(8000, QStringLiteral("192.0.2.1")); // a documentation address: never this machine
    p.supervisor().start();
    // There is no change to wait for, so the test allows a fixed time, three times the 100 ms poll
    // interval from launchIn(), in which a wrong start could show.
    QTest::qWait(300);
    QCOMPARE(p.supervisor().state(), LocalServerStatus::State::Unmanaged);
    QVERIFY(!p.supervisor().ownsServer());
    QVERIFY(p.band()->isHidden());
    QVERIFY(LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://localhost:8000"))));
    QVERIFY(LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://[::1]:8000"))));
    QVERIFY(!LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("https://api.example.com"))));
    QVERIFY(LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://127.0.0.1:8000"))));
    QVERIFY(LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://127.8.9.10"))));
    QVERIFY(LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://[0:0:0:0:0:0:0:1]:8000"))));
    QVERIFY(!LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://128.0.0.1"))));
    // A host name that merely begins like a loopback address, which a plain prefix comparison
    // would wrongly accept.
    QVERIFY(!LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://127.0.0.1.example.com"))));
    QVERIFY(!LocalServerSupervisor::isLoopback(QUrl(QStringLiteral("http://[::2]"))));
}

void TestLocalServer::modelBandFollowsTheDownload()
{
    ModelReportingServer local;
    local.report("downloading", 43);
    Program p(local.server.port());
    auto* band = p.window.findChild<ModelBand*>(QStringLiteral("modelBand"));
    auto text = [&] { return p.window.findChild<QLabel*>(QStringLiteral("modelBandText"))->text(); };
    auto* detail = p.window.findChild<QLabel*>(QStringLiteral("modelBandDetail"));
    auto* progress = p.window.findChild<LinearProgressBar*>(QStringLiteral("modelBandProgress"));
    QVERIFY(band && detail && progress);
    // Nothing is asked of a local server that is not known to run.
    QTest::qWait(300);
    QVERIFY(band->isHidden());
    QCOMPARE(local.server.requestCount("/readiness"), size_t(0));

    p.supervisor().start();
    QTRY_VERIFY_WITH_TIMEOUT(band->isVisible(), slowMachineMs);
    QCOMPARE(text(), QStringLiteral("Downloading the pronunciation model… 43 %"));
    QCOMPARE(progress->value(), std::optional<qreal>(0.43));
    QVERIFY(progress->isVisible());
    QVERIFY(detail->isHidden());
    // While it downloads, the band follows it.
    local.report("downloading", 44);
    QTRY_COMPARE_WITH_TIMEOUT(text(), QStringLiteral("Downloading the pronunciation model… 44 %"), slowMachineMs);

    local.report("failed", 0, hubUnreachable);
    QTRY_COMPARE_WITH_TIMEOUT(text(), QString::fromStdString(hubUnreachable), slowMachineMs);
    QVERIFY(band->view().failed);
    QVERIFY(detail->isVisible());
    QCOMPARE(detail->text(), QStringLiteral("Until it is ready, the basic scorer scores your recordings."));
    QVERIFY(progress->isHidden());

    // Ready: the band goes, and the program stops asking.
    local.report("ready", 100);
    QTRY_VERIFY_WITH_TIMEOUT(band->isHidden(), slowMachineMs);
    const size_t asked = local.server.requestCount("/readiness");
    QTest::qWait(2 * ModelBand::downloadingAskMs);
    QCOMPARE(local.server.requestCount("/readiness"), asked);
}

void TestLocalServer::modelBandViews_data()
{
    using State = PronunciationModelState::State;
    QTest::addColumn<std::optional<PronunciationModelState>>("model");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    auto in = [](State state, int percent = 0) {
        PronunciationModelState m;
        m.state = state;
        m.percent = percent;
        return std::optional(m);
    };
    QTest::newRow("a server without the model") << std::optional<PronunciationModelState>() << false << QString();
    QTest::newRow("off") << in(State::off) << false << QString();
    QTest::newRow("absent") << in(State::absent) << false << QString();
    QTest::newRow("ready") << in(State::ready, 100) << false << QString();
    QTest::newRow("just begun") << in(State::downloading) << true << QStringLiteral("Downloading the pronunciation model… 0 %");
    QTest::newRow("failed without a sentence") << in(State::failed) << true
                                               << QStringLiteral("The pronunciation model could not be downloaded.");
}

void TestLocalServer::modelBandViews()
{
    QFETCH(std::optional<PronunciationModelState>, model);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    const ModelBandView view = ModelBandView::of(model);
    QCOMPARE(view.shown, shown);
    QCOMPARE(view.text, text);
}

// Pictures of the band for people to look at: set KESTRUNE_SCREENSHOTS to a folder.
void TestLocalServer::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    {
        Program p(test::closedPort());
        p.supervisor().start();
        QTRY_COMPARE(p.supervisor().state(), LocalServerStatus::State::Starting);
        QTest::qWait(150);
        QVERIFY(p.window.grab().save(QDir(folder).filePath(QStringLiteral("home_server_starting.png"))));
        QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Running, slowMachineMs);
    }
    {
        // The pronunciation model downloading, and its download failed, at the smallest and a
        // large window.
        ModelReportingServer local;
        Program p(local.server.port());
        p.supervisor().start();
        auto* band = p.window.findChild<ModelBand*>(QStringLiteral("modelBand"));
        for (const QSize size : {QSize(800, 600), QSize(1900, 1150)}) {
            p.window.resize(size);
            local.report("downloading", 43);
            QTRY_VERIFY_WITH_TIMEOUT(band->isVisible() && !band->view().failed, slowMachineMs);
            QTest::qWait(200);
            const QString suffix = QStringLiteral("_%1x%2.png").arg(size.width()).arg(size.height());
            QVERIFY(p.window.grab().save(QDir(folder).filePath(QStringLiteral("home_model_downloading") + suffix)));
            local.report("failed", 0, hubUnreachable);
            QTRY_VERIFY_WITH_TIMEOUT(band->view().failed, slowMachineMs);
            QTest::qWait(200);
            QVERIFY(p.window.grab().save(QDir(folder).filePath(QStringLiteral("home_model_failed") + suffix)));
        }
    }
    const int port = test::closedPort();
    SilentListener foreign(port);
    Program p(port);
    p.supervisor().start();
    QTRY_COMPARE_WITH_TIMEOUT(p.supervisor().state(), LocalServerStatus::State::Failed, slowMachineMs);
    QTest::qWait(200);
    QVERIFY(p.window.grab().save(QDir(folder).filePath(QStringLiteral("home_server_failed.png"))));
}

// Creates the QApplication that the Program constructor casts to, then runs the slots.
QTEST_MAIN(TestLocalServer)
#include "tst_local_server.moc"
