/*
 * Starts a server binary as a child process for a test and stops it again. The constructor picks a
 * port, builds the environment and launches the process, waitUntilListening watches its standard
 * error, and the destructor ends it. The same port goes to the child and into baseUrl(). Call
 * waitUntilListening before the first request, since the constructor returns while the child is
 * still starting.
 */
#include "support/real_server.h"

#include "support/scripted_server.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <cstdio>

namespace kestrune::test {

RealServer::RealServer(const QString& binary, Options options) : _port(closedPort())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("KESTRUNE_PORT"), QString::number(_port));
    env.insert(QStringLiteral("KESTRUNE_DATA_DIR"), _data.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESTRUNE_CAPTIONS_DIR"),
               options.captionsDir.isEmpty() ? _data.filePath(QStringLiteral("captions")) : options.captionsDir);
    // The environment began as a copy of the machine's, so keys set there would otherwise reach
    // the child.
    env.remove(QStringLiteral("AZURE_SPEECH_KEY"));
    env.remove(QStringLiteral("AZURE_SPEECH_REGION"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    _process.setProcessEnvironment(env);
    _process.setWorkingDirectory(_data.path()); // no .env of the developer's
    // Forwards standard output only; standard error stays readable here, which waitUntilListening
    // needs.
    _process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    QStringList arguments;
    if (!options.testVideosDir.isEmpty())
        arguments << QStringLiteral("--test-videos") << options.testVideosDir;
    _process.start(binary, arguments);
}

RealServer::~RealServer()
{
    // Allows ten seconds for an orderly exit before the kill. _data is declared before _process,
    // so the folder is removed after the process object is gone.
    _process.terminate();
    if (!_process.waitForFinished(10000))
        _process.kill();
    _process.waitForFinished(5000);
}

bool RealServer::waitUntilListening()
{
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    // Gives up after 60 s, or as soon as the child exits.
    while (clock.elapsed() < 60000 && _process.state() != QProcess::NotRunning) {
        _process.waitForReadyRead(200);
        // Output is accumulated, so a "listening on" split across two reads is still found.
        seen += _process.readAllStandardError();
        if (seen.contains("listening on")) {
            // What it says later goes on to the test's own output, so its pipe never fills.
            QObject::connect(&_process, &QProcess::readyReadStandardError, &_process,
                             [this] { std::fputs(_process.readAllStandardError().constData(), stderr); });
            return true;
        }
    }
    qWarning() << "kestrune-server did not start:" << seen;
    return false;
}

} // namespace kestrune::test
