#pragma once

#include "features/local_server_status.h"

#include <QCoroTask>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <chrono>
#include <memory>

namespace kestrune {

class HttpClient;

// How the program starts its own backend.
struct LocalServerLaunch {
    QString program;     // the kestrune-server executable; empty when none was found
    QString workingDir;  // holds an optional .env of the server's settings
    QString dataDir;
    QString captionsDir;
    std::chrono::milliseconds startLimit{30000};
    std::chrono::milliseconds pollInterval{250};
    std::chrono::milliseconds probeLimit{1500};

    // kestrune-server beside this program, else in the installed program's lib/kestrune folder,
    // else the one of the build tree; data and captions in the program's application-data folder.
    static LocalServerLaunch forThisProgram();
};

// Looks after the backend when its address is on this machine: at start() it asks "/health";
// when nothing answers it starts kestrune-server on the configured port and waits for it,
// and at stop() (or destruction) it stops only a server it started itself. A port held by
// something else, a server that exits early or stops later is reported through problem().
class LocalServerSupervisor final : public LocalServerStatus {
    Q_OBJECT
public:
    LocalServerSupervisor(QUrl backendBaseUrl, LocalServerLaunch launch, QObject* parent = nullptr);
    ~LocalServerSupervisor() override;

    static bool isLoopback(const QUrl& url);
    // Given to a server this program starts: it ends when its standard input closes.
    static constexpr const char* exitWithParentArgument = "--exit-on-stdin-close";

    void start();
    void stop();
    bool ownsServer() const { return _process != nullptr; }
    qint64 serverProcessId() const { return _process ? _process->processId() : 0; }

    State state() const override { return _state; }
    QString problem() const override { return _problem; }
    QString details() const override { return _details; }
    void retry() override;

private:
    // Silent: nobody listens. Unanswered: something listens but did not answer in time.
    enum class Probe { Healthy, Foreign, Silent, Unanswered };

    QCoro::Task<void> _check();
    QCoro::Task<Probe> _probe();
    void _setState(State state, QString problem = {}, QString details = {});
    void _onProcessFinished(int exitCode, QProcess::ExitStatus status);
    QString _lastServerLine() const;

    QUrl _baseUrl;
    LocalServerLaunch _launch;
    std::unique_ptr<HttpClient> _http;
    State _state = State::Unmanaged;
    QString _problem;
    QString _details;
    QProcess* _process = nullptr;
    QByteArray _serverOutput;
    bool _checking = false;
    bool _stopping = false;
};

} // namespace kestrune
