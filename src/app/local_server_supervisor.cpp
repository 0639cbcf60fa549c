#include "app/local_server_supervisor.h"

#include "core/config/build_config.h"
#include "core/util/async.h"
#include "data/api/http_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>

namespace kestrune {

namespace {

// Bounds the memory a talkative server can take; only the last line is shown to the user.
constexpr qsizetype keptOutputBytes = 4096;
constexpr const char* serverServiceName = "kestrune-server";

QString serverFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("kestrune-server.exe");
#else
    return QStringLiteral("kestrune-server");
#endif
}

int portOf(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

LocalServerLaunch LocalServerLaunch::forThisProgram()
{
    LocalServerLaunch launch;
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath(serverFileName());
    const QString installed = QDir(programDir.filePath(QString::fromUtf8(buildconfig::installedModuleDir))).filePath(serverFileName());
    const QString built = QString::fromUtf8(buildconfig::serverBuildPath);
    if (QFileInfo(beside).isExecutable())
        launch.program = beside;
    else if (QFileInfo(installed).isExecutable())
        launch.program = installed;
    else if (!built.isEmpty() && QFileInfo(built).isExecutable())
        launch.program = built;
    const QDir base(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/server"));
    launch.workingDir = base.path();
    launch.dataDir = base.filePath(QStringLiteral("data"));
    launch.captionsDir = base.filePath(QStringLiteral("captions"));
    return launch;
}

LocalServerSupervisor::LocalServerSupervisor(QUrl backendBaseUrl, LocalServerLaunch launch, QObject* parent)
    : LocalServerStatus(parent), _baseUrl(std::move(backendBaseUrl)), _launch(std::move(launch))
{
    // One short limit for each phase, 1500 ms by default, so that a listener that hangs cannot
    // hold up the check for long.
    HttpClient::Options options;
    options.connectTimeout = _launch.probeLimit;
    options.receiveTimeout = _launch.probeLimit;
    options.sendTimeout = _launch.probeLimit;
    _http = std::make_unique<HttpClient>(_baseUrl, options);
}

LocalServerSupervisor::~LocalServerSupervisor()
{
    // Done here while the members used by the process handlers still exist.
    stop();
}

bool LocalServerSupervisor::isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QUrl keeps an address host in its canonical form: IPv6 compressed, IPv4 dotted.
    if (host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255 || part.isEmpty() || part.size() > 3)
            return false;
    }
    return parts.first() == QLatin1String("127");
}

void LocalServerSupervisor::start()
{
    if (!isLoopback(_baseUrl))
        return; // a remote backend is not ours to look after
    // The outcome arrives later through changed(). For an address that is not loopback the state
    // stays Unmanaged.
    runDetached(_check(), QStringLiteral("Local server"));
}

void LocalServerSupervisor::retry()
{
    start();
}

void LocalServerSupervisor::_setState(State state, QString problem, QString details)
{
    if (state == State::Failed)
        std::fprintf(stderr, "kestrune: local server: %s%s%s\n", qPrintable(problem), details.isEmpty() ? "" : " ",
                     qPrintable(details));
    _state = state;
    _problem = std::move(problem);
    _details = std::move(details);
    emit changed();
}

QCoro::Task<LocalServerSupervisor::Probe> LocalServerSupervisor::_probe()
{
    HttpRequest request;
    request.path = QStringLiteral("/health");
    // settle hands back a failure as a value, which is sorted by kind below.
    auto answer = co_await settle(_http->send(std::move(request)));
    if (answer.ok()) {
        const auto& body = answer.value->data;
        // Another program's health check may well say "ok" too: ours names itself.
        const bool ours = body.is_object() && body.contains("status") && body["status"] == "ok" && body.contains("service")
                          && body["service"] == serverServiceName;
        co_return ours ? Probe::Healthy : Probe::Foreign;
    }
    // Rethrown only to reach its type. A failure of another type drops through the empty handler
    // and counts as Foreign.
    try {
        std::rethrow_exception(answer.failure);
    } catch (const HttpClientException& e) {
        // Refused or unreachable: nobody listens. A listener that takes too long may be ours,
        // busy; anything else came from a listener that is not.
        if (e.kind() == HttpClientException::Kind::ConnectionError || e.kind() == HttpClientException::Kind::ConnectionTimeout)
            co_return Probe::Silent;
        if (e.kind() == HttpClientException::Kind::SendTimeout || e.kind() == HttpClientException::Kind::ReceiveTimeout)
            co_return Probe::Unanswered;
    } catch (...) {
    }
    co_return Probe::Foreign;
}

QCoro::Task<void> LocalServerSupervisor::_check()
{
    // A start() or retry() during a running check is dropped.
    if (_checking)
        co_return;
    _checking = true;
    // The supervisor can be destroyed while the coroutine is suspended, so self is tested after
    // each co_await before a member is touched.
    QPointer<LocalServerSupervisor> self(this);
    _setState(State::Checking);
    const Probe first = co_await _probe();
    if (!self)
        co_return;
    const int port = portOf(_baseUrl);
    if (first == Probe::Healthy) {
        // Cleared before the state changes, here and at the other exits, because a listener may
        // call retry() straight from changed() and would otherwise be ignored.
        _checking = false;
        _setState(State::Running);
        co_return;
    }
    // Something holds the port, so a second server could not listen there; the user is asked to
    // wait instead.
    if (first == Probe::Unanswered) {
        _checking = false;
        _setState(State::Failed, QStringLiteral("The local server on port %1 does not answer. Wait a moment, then try "
                                               "again.")
                                    .arg(port));
        co_return;
    }
    if (first == Probe::Foreign || _process) {
        _checking = false;
        _setState(State::Failed, QStringLiteral("Port %1 is in use by another program, not the Kestrune server. Close that "
                                               "program, then try again.")
                                    .arg(port));
        co_return;
    }
    if (_launch.program.isEmpty()) {
        _checking = false;
        _setState(State::Failed, QStringLiteral("The Kestrune server program was not found beside Kestrune."));
        co_return;
    }

    QDir().mkpath(_launch.workingDir);
    // The data folder is left to the server: it keeps a folder it made to its owner alone.
    QDir().mkpath(_launch.captionsDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert replaces inherited values, so the server is told the same host and port that the
    // probes ask.
    environment.insert(QStringLiteral("KESTRUNE_HOST"), _baseUrl.host());
    environment.insert(QStringLiteral("KESTRUNE_PORT"), QString::number(port));
    // Folders the learner's environment names win over the program's own.
    if (!environment.contains(QStringLiteral("KESTRUNE_DATA_DIR")))
        environment.insert(QStringLiteral("KESTRUNE_DATA_DIR"), _launch.dataDir);
    if (!environment.contains(QStringLiteral("KESTRUNE_CAPTIONS_DIR")))
        environment.insert(QStringLiteral("KESTRUNE_CAPTIONS_DIR"), _launch.captionsDir);
    _serverOutput.clear();
    // Left true by an earlier stop(), it would hide an early exit of the new server.
    _stopping = false;
    _process = new QProcess(this);
    _process->setProgram(_launch.program);
    // The server reads its standard input until the pipe closes, which happens when this
    // program ends however it ends; it then shuts itself down. Nothing is written to it.
    _process->setArguments({QString::fromLatin1(exitWithParentArgument)});
    _process->setWorkingDirectory(_launch.workingDir);
    _process->setProcessEnvironment(environment);
    // Error output then arrives through readyRead too and can supply the last line for a failure
    // message.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    connect(_process, &QProcess::readyRead, this, [this] {
        if (!_process)
            return;
        const QByteArray chunk = _process->readAll();
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        // With 4000 bytes kept and 500 new ones, the oldest 404 are dropped.
        _serverOutput = (_serverOutput + chunk).right(keptOutputBytes);
    });
    connect(_process, &QProcess::finished, this, &LocalServerSupervisor::_onProcessFinished);
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process that failed to start does not emit finished(), so the cleanup is done here.
        // Other errors are left to that handler. deleteLater is needed because the process is
        // still emitting this signal.
        if (error == QProcess::FailedToStart && _process) {
            const QString why = _process->errorString();
            _process->deleteLater();
            _process = nullptr;
            _setState(State::Failed, QStringLiteral("The Kestrune server could not be started: ") + why);
        }
    });
    // Comes before start(), which can report a failure at once; set afterwards, Starting would
    // overwrite Failed.
    _setState(State::Starting);
    _process->start();

    QElapsedTimer waited;
    waited.start();
    // The limit is tested between rounds, so the wait can run over by one pause and one probe.
    while (waited.elapsed() < _launch.startLimit.count()) {
        co_await sleepAtLeast(_launch.pollInterval);
        if (!self)
            co_return;
        if (!_process || _state != State::Starting)
            break; // it exited or could not start; the reason is already shown
        const Probe probe = co_await _probe();
        if (!self)
            co_return;
        // The child may have exited while the probe was under way; a healthy answer then does not
        // count as its start.
        if (probe == Probe::Healthy && _process) {
            _checking = false;
            _setState(State::Running);
            co_return;
        }
    }
    _checking = false;
    if (_process && _state == State::Starting) {
        // Stopping first marks the exit as wanted, so the handler stays quiet and the time-out
        // message is the one shown. The default limit of 30000 ms reads as 30 s.
        stop();
        _setState(State::Failed, QStringLiteral("The local server did not answer within %1 s.")
                                    .arg(_launch.startLimit.count() / 1000));
    }
}

QString LocalServerSupervisor::_lastServerLine() const
{
    // Trimming first removes the final line break, which would otherwise make the last piece
    // empty: "a", "b" and a line break give "b". Empty output gives an empty string.
    const QList<QByteArray> lines = _serverOutput.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

void LocalServerSupervisor::_onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!_process)
        return;
    _process->deleteLater();
    _process = nullptr;
    if (_stopping)
        return;
    // A sentence for the learner; what the server said goes to the details line.
    const QString last = _lastServerLine();
    const QString how = status == QProcess::CrashExit
        ? QStringLiteral("The local server stopped unexpectedly. Choose Try again to start it once more.")
        : QStringLiteral("The local server stopped. Choose Try again to start it once more.");
    QString details = status == QProcess::CrashExit ? QStringLiteral("It crashed.")
                                                    : QStringLiteral("Exit code %1.").arg(exitCode);
    if (!last.isEmpty())
        details += QStringLiteral(" Its last message: ") + last;
    _setState(State::Failed, how, details);
}

void LocalServerSupervisor::stop()
{
    if (!_process)
        return;
    _stopping = true;
    // waitForFinished can run _onProcessFinished, which clears _process, so the calls below need
    // their own pointer. It stays valid because deleteLater waits for the event loop.
    QProcess* process = _process;
    process->terminate();
    // Blocks the caller for up to 3 s, and 1 s more after kill(). The second step matters on
    // Windows, where a console program may ignore terminate().
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(1000);
    }
    // Still set only if the finished handler did not run during the waits.
    if (_process) {
        _process->deleteLater();
        _process = nullptr;
    }
}

} // namespace kestrune
