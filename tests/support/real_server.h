#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace kestrune::test {

// kestrune-server from the build, on a free port of 127.0.0.1 with its data in a temp folder
// and no Azure key: scoring is the offline scorer's.
class RealServer {
public:
    struct Options {
        QString captionsDir;   // empty: an empty folder of its own
        QString testVideosDir; // set: the embed page plays <id>.webm from here
    };

    explicit RealServer(const QString& binary, Options options = {});
    ~RealServer();
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;

    // Waits until the server says on its standard error that it listens.
    bool waitUntilListening();
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)); }

private:
    QTemporaryDir _data;
    QProcess _process;
    int _port = 0;
};

} // namespace kestrune::test
