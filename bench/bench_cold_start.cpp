// Cold start and memory, measured on child processes: the program and a bare Qt Widgets window
// (bench_bare_window) are started afresh, each run, with KESTRUNE_FRAME_REPORT set, and each
// reports its first painted frame on its standard output. Printed, as medians over the runs:
// - first frame: from starting the process to the line that reports its first frame;
// - home: the program's resident memory (VmRSS) settleMs after its first frame on the home screen;
// - practice: the same with KESTRUNE_START_LOCATION opening a segment's practice screen after
//   the first frame, measured once that screen has painted and settled; the web engine's helper
//   processes are shown beside it.
// Every child runs in a private home folder whose Documents hold a database with one video and
// its prepared segments. The program brings up its local server as a learner's would (on its
// fixed port; when something else holds the port, the home screen says so). Run under an X
// server: xvfb-run -a build/bench/bench/bench_cold_start [--runs N] [--session-bus]
// Without a session bus (as under xvfb-run) each child has Qt start one of its own before its
// first frame; --session-bus gives the children a private one, as a learner's desktop has.
#include "data/api/backend_client.h"
#include "data/db/app_database.h"
#include "data/repositories/podcast_repository.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace kestrune;

namespace {

constexpr int homeSettleMs = 2000;
constexpr int practiceSettleMs = 5000;
constexpr int frameLimitMs = 30000;

struct Run {
    double firstFrameMs = 0;
    double rssMb = 0;
    double helpersMb = 0; // the child's own child processes, its local server left out
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// VmRSS of a process in MB (10^6 bytes); 0 when it is gone.
double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024 / 1e6;
    }
    return 0;
}

// Resident memory of every descendant of root but the local server (and its own children).
double descendantsMb(qint64 root)
{
    QMap<qint64, qint64> parentOf;
    QMap<qint64, QString> nameOf;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        parentOf[pid] = fields.value(1).toLongLong();
        nameOf[pid] = QString::fromUtf8(text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1));
    }
    double total = 0;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        bool counted = false;
        for (qint64 p = it.value(); p > 1; p = parentOf.value(p, 0)) {
            if (nameOf.value(p).startsWith(QStringLiteral("kestrune-serv")))
                break;
            if (p == root) {
                counted = !nameOf.value(it.key()).startsWith(QStringLiteral("kestrune-serv"));
                break;
            }
        }
        if (counted)
            total += rssMb(it.key());
    }
    return total;
}

// Reads the child's output until a line starting with "frame <n>"; returns that line.
std::optional<QByteArray> waitForFrame(QProcess& child, int n, QByteArray& buffer)
{
    const QByteArray wanted = "frame " + QByteArray::number(n) + ' ';
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < frameLimitMs) {
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (line.startsWith(wanted) || line == wanted.trimmed())
                return line;
            std::fprintf(stderr, "  child: %s\n", line.constData());
        }
        if (child.state() == QProcess::NotRunning)
            return std::nullopt;
        child.waitForReadyRead(50);
        buffer += child.readAllStandardOutput();
    }
    return std::nullopt;
}

class Bench {
public:
    Bench()
    {
        QDir().mkpath(documents());
        seedDocuments();
    }

    // A session bus of the benchmark's own for every child; false when none could be started.
    bool startSessionBus()
    {
        _bus.setProgram(QStringLiteral("dbus-daemon"));
        _bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // A group of its own, so the services it starts for the children stop with it.
        _bus.setChildProcessModifier([] { setpgid(0, 0); });
        _bus.start();
        if (!_bus.waitForReadyRead(5000))
            return false;
        _busAddress = QString::fromUtf8(_bus.readLine().trimmed());
        return !_busAddress.isEmpty();
    }
    QString busAddress() const { return _busAddress; }

    ~Bench()
    {
        if (_bus.state() != QProcess::NotRunning) {
            ::kill(-pid_t(_bus.processId()), SIGTERM);
            _bus.waitForFinished(3000);
        }
    }

    // One run of program; with a location, the memory is read on the screen it opens.
    std::optional<Run> measure(const QString& program, const QString& location = {})
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("KESTRUNE_FRAME_REPORT"), QStringLiteral("1"));
        if (!_busAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
        if (!location.isEmpty())
            env.insert(QStringLiteral("KESTRUNE_START_LOCATION"), location);
        // Chromium refuses its sandbox as root.
        if (geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(_home.filePath(QStringLiteral("child-stderr.log")), QIODevice::Append);
        // A group of its own, so the local server and the web engine's helpers stop with it.
        child.setChildProcessModifier([] { setpgid(0, 0); });

        QElapsedTimer clock;
        clock.start();
        child.start(program, {});
        QByteArray buffer;
        Run run;
        const auto first = waitForFrame(child, 1, buffer);
        run.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
        bool ok = first.has_value();
        if (ok && !location.isEmpty()) {
            const auto shown = waitForFrame(child, 2, buffer);
            ok = shown && shown->endsWith("segmentPracticeScreen");
            if (!ok)
                std::fprintf(stderr, "  %s did not open %s (%s)\n", qPrintable(program), qPrintable(location),
                             shown ? shown->constData() : "no frame");
        }
        if (ok) {
            QThread::msleep(location.isEmpty() ? homeSettleMs : practiceSettleMs);
            run.rssMb = rssMb(child.processId());
            run.helpersMb = descendantsMb(child.processId());
        }
        stop(child);
        if (!ok)
            return std::nullopt;
        return run;
    }

    QString practiceLocation() const { return QStringLiteral("/episode/%1/segment/1").arg(_episodeId); }

private:
    QString documents() const { return _home.filePath(QStringLiteral("Documents")); }

    void seedDocuments()
    {
        AppDatabase db(QDir(documents()).filePath(AppDatabase::fileName));
        BackendClient client(QUrl(QStringLiteral("http://127.0.0.1:9")));
        PodcastRepository repo(db, client, std::make_shared<FixedPaths>(documents(), _home.path()));
        EpisodePatch episode;
        episode.guid = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
        episode.audioUrl = episode.guid;
        episode.title = QStringLiteral("A short talk");
        episode.fromYoutube = true;
        _episodeId = test::waitFor(db.insert<Episodes>(episode));
        nlohmann::ordered_json segments = nlohmann::ordered_json::array();
        for (int s = 0; s < 12; ++s) {
            nlohmann::ordered_json words = nlohmann::ordered_json::array();
            std::string text;
            for (int w = 0; w < 8; ++w) {
                const std::string word = "word" + std::to_string(s * 8 + w);
                words.push_back({{"word", word}, {"offset_ms", s * 3000 + w * 350}, {"duration_ms", 300}});
                text += (w ? " " : "") + word;
            }
            segments.push_back({{"start_ms", s * 3000}, {"end_ms", s * 3000 + 2900}, {"text", text}, {"words", words}});
        }
        const auto captions = TranscribeResult::fromJson(nlohmann::ordered_json{{"segments", segments}, {"source", "captions"}});
        test::waitFor(repo._replaceSegments(_episodeId, PodcastRepository::segmentRows(_episodeId, captions)));
        db.close();
    }

    static void stop(QProcess& child)
    {
        const qint64 pid = child.processId();
        if (pid > 0) {
            ::kill(-pid_t(pid), SIGTERM);
            if (!child.waitForFinished(5000))
                ::kill(-pid_t(pid), SIGKILL);
        }
        child.waitForFinished(5000);
        // Helpers outside the group's wait: give the port and the processes time to go.
        QThread::msleep(300);
    }

    QTemporaryDir _home;
    qint64 _episodeId = 0;
    QProcess _bus;
    QString _busAddress;
};

struct Series {
    QList<double> firstFrame, rss, helpers;
    int failed = 0;
    void add(const std::optional<Run>& run)
    {
        if (!run) {
            ++failed;
            return;
        }
        firstFrame << run->firstFrameMs;
        rss << run->rssMb;
        helpers << run->helpersMb;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    int runs = 7;
    const QStringList args = application.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at >= 0)
        runs = std::max(1, args.value(at + 1).toInt());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "No X server: run under xvfb-run -a.\n");
        return 2;
    }
    const QString program = QStringLiteral(KESTRUNE_PROGRAM);
    const QString bare = QStringLiteral(BARE_WINDOW_PROGRAM);

    Bench bench;
    QString bus = qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ? QStringLiteral("none (Qt starts one in each child)")
                                                                          : QStringLiteral("inherited");
    if (args.contains(QStringLiteral("--session-bus"))) {
        if (!bench.startSessionBus()) {
            std::fprintf(stderr, "Could not start dbus-daemon for --session-bus.\n");
            return 2;
        }
        bus = QStringLiteral("private (") + bench.busAddress() + QLatin1Char(')');
    }
    // A first start of each warms the file cache and the web engine's profile folder.
    bench.measure(bare);
    bench.measure(program, bench.practiceLocation());

    Series bareRuns, homeRuns, practiceRuns;
    // The first frames alternate, bare and Kestrune; the practice screens come after them, so the
    // web engine's helpers, still going down after a practice run, slow no first frame.
    for (int i = 0; i < runs; ++i) {
        bareRuns.add(bench.measure(bare));
        homeRuns.add(bench.measure(program));
        std::fprintf(stderr, "first frames %d/%d done\n", i + 1, runs);
    }
    for (int i = 0; i < runs; ++i) {
        practiceRuns.add(bench.measure(program, bench.practiceLocation()));
        std::fprintf(stderr, "practice %d/%d done\n", i + 1, runs);
    }
    if (bareRuns.firstFrame.isEmpty() || homeRuns.firstFrame.isEmpty()) {
        std::fprintf(stderr, "No first frame reported.\n");
        return 1;
    }

    const double bareMs = median(bareRuns.firstFrame), bareMb = median(bareRuns.rss);
    const double homeMs = median(homeRuns.firstFrame), homeMb = median(homeRuns.rss);
    std::printf("Cold start, %d runs each, medians (process start to first painted frame; VmRSS)\n", runs);
    std::printf("session bus: %s\n", qPrintable(bus));
    std::printf("%-22s %12s %12s %16s %18s\n", "", "first frame", "RSS home", "RSS practice", "+ helper procs");
    std::printf("%-22s %9.1f ms %9.1f MB\n", "bare Qt window", bareMs, bareMb);
    std::printf("%-22s %9.1f ms %9.1f MB %13.1f MB %15.1f MB\n", "Kestrune", homeMs, homeMb, median(practiceRuns.rss),
                median(practiceRuns.helpers));
    std::printf("%-22s %11.2fx %11.2fx %15.2fx\n", "ratio to bare", homeMs / bareMs, homeMb / bareMb,
                median(practiceRuns.rss) / bareMb);
    std::printf("first frame min-max: bare %.1f-%.1f ms, Kestrune %.1f-%.1f ms\n",
                *std::min_element(bareRuns.firstFrame.begin(), bareRuns.firstFrame.end()),
                *std::max_element(bareRuns.firstFrame.begin(), bareRuns.firstFrame.end()),
                *std::min_element(homeRuns.firstFrame.begin(), homeRuns.firstFrame.end()),
                *std::max_element(homeRuns.firstFrame.begin(), homeRuns.firstFrame.end()));
    std::printf("goal: first frame <= 1.5x bare (%s), RSS home <= 90 MB (%s)\n", homeMs <= 1.5 * bareMs ? "met" : "not met",
                homeMb <= 90 ? "met" : "not met");
    if (bareRuns.failed + homeRuns.failed + practiceRuns.failed)
        std::printf("failed runs: bare %d, home %d, practice %d\n", bareRuns.failed, homeRuns.failed, practiceRuns.failed);
    return 0;
}
