// The program's own lifetime, run as the real executable: a second start on the same documents
// folder hands over to the first and leaves; kill, Ctrl+C and a log-out end the program as a
// window close does, with status 0; the local server it started ends with it however it ends,
// and a server started by hand outlives it.
#include "app/local_server_supervisor.h"
#include "app/single_instance.h"
#include "data/db/app_database.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace kestrune;

namespace {

// The port the program's built-in backend address names.
constexpr int programPort = 8000;

// Whether our server answers "/health" on the port.
bool serverAnswers(int port)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
                                         QStringLiteral("http://127.0.0.1:%1/health").arg(port)});
    if (!curl.waitForFinished(10000))
        return false;
    return curl.readAllStandardOutput().contains("\"service\":\"kestrune-server\"");
}

bool portFree(int port)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
                                         QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    curl.waitForFinished(10000);
    return curl.exitCode() == 7; // could not connect
}

// The real program on a home folder of its own, reporting its frames.
struct Program {
    QProcess process;
    QByteArray output;

    explicit Program(const QString& home, const QString& startLocation = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.insert(QStringLiteral("KESTRUNE_FRAME_REPORT"), QStringLiteral("1"));
        // The practice screen's web engine frees a page's objects with a mismatched sized
        // delete when the program ends; that check reports the browser engine, not us.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0"));
        if (!startLocation.isEmpty())
            env.insert(QStringLiteral("KESTRUNE_START_LOCATION"), startLocation);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        process.start(QStringLiteral(KESTRUNE_PROGRAM), {});
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(slowMachineMs);
        }
    }
    bool shown() { return output.contains("frame 1"); }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    bool ended() { return process.state() == QProcess::NotRunning; }
};

} // namespace

class TestProgramLifetime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oneRunPerDocumentsFolder();
    void secondStartRaisesTheFirst();
    void endsCleanlyOnSignals_data();
    void endsCleanlyOnSignals();
    void serverItStartedEndsWithIt_data();
    void serverItStartedEndsWithIt();
    void serverStartedByHandOutlivesIt();
    void recordsAndQuitsWithStatusZero();
};

void TestProgramLifetime::initTestCase()
{
    // The program's server goes to the port its built-in address names: it must be free.
    QVERIFY2(portFree(programPort), "Port 8000 is in use: these tests start the program's own server there.");
}

void TestProgramLifetime::oneRunPerDocumentsFolder()
{
    test::TestFolder folder;
    const QString documents = folder.filePath(QStringLiteral("Documents"));
    SingleInstance first(documents);
    QCOMPARE(first.acquire(), SingleInstance::Claim::Acquired);
    int knocks = 0;
    QObject owner;
    QVERIFY(first.listen([&knocks] { ++knocks; }, &owner));

    SingleInstance second(documents);
    QCOMPARE(second.acquire(), SingleInstance::Claim::HeldByAnother);
    QVERIFY(second.knockFirst());
    QTRY_COMPARE(knocks, 1);

    // Another folder is another learner's.
    SingleInstance elsewhere(folder.filePath(QStringLiteral("Other")));
    QCOMPARE(elsewhere.acquire(), SingleInstance::Claim::Acquired);

    // A folder that cannot be made or written is not another run's (root writes anywhere, so a
    // file stands where the folder's parent should be).
    QFile blocker(folder.filePath(QStringLiteral("NotAFolder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SingleInstance unwritable(folder.filePath(QStringLiteral("NotAFolder/Documents")));
    QCOMPARE(unwritable.acquire(), SingleInstance::Claim::FolderNotWritable);
}

void TestProgramLifetime::secondStartRaisesTheFirst()
{
    test::TestFolder home;
    Program first(home.path());
    QTRY_VERIFY_WITH_TIMEOUT(first.shown(), slowMachineMs);
    // The first listens once its first frame is out.
    QTest::qWait(500);
    Program second(home.path());
    QVERIFY(second.process.waitForFinished(slowMachineMs));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY2(second.output.contains("its window was brought to the front"), second.output.constData());
    QVERIFY(!second.shown());
    QVERIFY(!first.ended());
    first.signal(SIGTERM);
    QVERIFY(first.process.waitForFinished(slowMachineMs));
}

void TestProgramLifetime::endsCleanlyOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestProgramLifetime::endsCleanlyOnSignals()
{
    QFETCH(int, signalNumber);
    test::TestFolder home;
    Program program(home.path());
    QTRY_VERIFY_WITH_TIMEOUT(program.shown(), slowMachineMs);
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(programPort), slowMachineMs);
    program.signal(signalNumber);
    QVERIFY(program.process.waitForFinished(slowMachineMs));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    // A window close stops the server it started before it ends.
    QVERIFY(!serverAnswers(programPort));
    // The lock is free again: the next start is a first start.
    SingleInstance next(QDir(home.path()).filePath(QStringLiteral("Documents")));
    QCOMPARE(next.acquire(), SingleInstance::Claim::Acquired);
}

void TestProgramLifetime::serverItStartedEndsWithIt_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGKILL") << SIGKILL;
    QTest::newRow("SIGABRT") << SIGABRT; // a crash
}

void TestProgramLifetime::serverItStartedEndsWithIt()
{
    QFETCH(int, signalNumber);
    test::TestFolder home;
    Program program(home.path());
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(programPort), slowMachineMs);
    program.signal(signalNumber);
    QVERIFY(program.process.waitForFinished(slowMachineMs));
    QElapsedTimer since;
    since.start();
    QTRY_VERIFY_WITH_TIMEOUT(portFree(programPort), slowMachineMs);
    // The server notices at once that its program is gone; 3 s is the promise.
    QVERIFY2(since.elapsed() < 3000 * 4, qPrintable(QString::number(since.elapsed())));
}

void TestProgramLifetime::serverStartedByHandOutlivesIt()
{
    test::TestFolder home;
    QProcess byHand;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_PORT"), QString::number(programPort));
    env.insert(QStringLiteral("KESTRUNE_DATA_DIR"), home.filePath(QStringLiteral("server-data")));
    env.insert(QStringLiteral("KESTRUNE_CAPTIONS_DIR"), home.filePath(QStringLiteral("server-captions")));
    byHand.setProcessEnvironment(env);
    byHand.setStandardInputFile(QProcess::nullDevice()); // stdin at its end from the start
    byHand.start(QStringLiteral(KESTRUNE_SERVER_BINARY), {});
    QVERIFY(byHand.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(programPort), slowMachineMs);
    {
        Program program(home.path());
        QTRY_VERIFY_WITH_TIMEOUT(program.shown(), slowMachineMs);
        QTest::qWait(1000); // it has found the server and adopted it
        program.signal(SIGKILL);
        QVERIFY(program.process.waitForFinished(slowMachineMs));
    }
    QTest::qWait(3500);
    QVERIFY(serverAnswers(programPort));
    byHand.terminate();
    QVERIFY(byHand.waitForFinished(slowMachineMs));
}

// Audio used and then a quit: the microphone records on the practice screen, and the program
// ends with status 0 every time, Qt Multimedia's exit-time teardown or not.
void TestProgramLifetime::recordsAndQuitsWithStatusZero()
{
    test::TestFolder home;
    {
        AppDatabase db(QDir(home.path()).filePath(QStringLiteral("Documents/kestrune.sqlite")));
        EpisodePatch e;
        e.guid = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
        e.audioUrl = e.guid;
        e.title = QStringLiteral("Farm talk");
        e.fromYoutube = true;
        const qint64 episode = test::waitFor(db.insert<Episodes>(e));
        SegmentPatch segment;
        segment.episodeId = episode;
        segment.segmentIndex = 0;
        segment.startMs = 0;
        segment.endMs = 2000;
        segment.referenceText = QStringLiteral("He wants to be a farmer.");
        segment.wordTimingsJson = std::optional<QString>();
        test::waitFor(db.insert<Segments>(segment));
    }
    for (int run = 0; run < 5; ++run) {
        Program program(home.path(), QStringLiteral("/episode/1/segment/0?autoRecord=%1").arg(run + 1));
        // The practice screen is up and its take records from the microphone.
        QTRY_VERIFY_WITH_TIMEOUT(program.output.contains("frame 2 segmentPracticeScreen"), slowMachineMs);
        QTest::qWait(1500);
        program.signal(SIGTERM);
        QVERIFY(program.process.waitForFinished(slowMachineMs));
        QVERIFY2(program.process.exitStatus() == QProcess::NormalExit && program.process.exitCode() == 0,
                 program.output.right(2000).constData());
    }
}

QTEST_MAIN(TestProgramLifetime)
#include "tst_program_lifetime.moc"
