#pragma once

#include <QByteArray>
#include <QObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace kestrune::network {

// Qt Network, with what it brings (TLS, proxies, Kerberos), lives in the network module
// (network_module.cpp), which the program loads at its first request, so the start of the
// program never waits for it. Only Qt Core and standard types cross between the two, and the
// module is never unloaded.

// A part of a multipart form; a file part is streamed from filePath.
struct FormPart {
    QByteArray disposition;
    QByteArray contentType;   // none when empty
    QByteArray contentLength; // none when empty
    QByteArray body;
    QString filePath;
};

struct Transfer {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;         // sent when not empty
    QList<FormPart> form;    // a multipart form instead of body when not empty
    int transferTimeoutMs = 0; // Qt's own limit on a stalled transfer; 0 for none
};

// How a transfer ended, by what the program tells apart.
enum class Failure { none, hostNotFound, tlsHandshake, canceled, transport, other };

struct Reply {
    Failure failure = Failure::none;
    QString errorString;
    int statusCode = -1; // -1 when the response carried no HTTP status
    QByteArray contentType;
    QByteArray body;
};

struct TransferCallbacks {
    std::function<void()> requestSent; // the request head is out
    std::function<void(qint64 sent, qint64 total)> uploadProgress;
    std::function<void()> responding;  // response headers or data arrived
    std::function<void(const Reply& reply)> finished; // once, last
};

// A transfer under way. Deleting it abandons the transfer without a callback.
class ActiveTransfer {
public:
    virtual ~ActiveTransfer() = default;
    // Ends the transfer; finished reports it canceled.
    virtual void abort() = 0;
};

// One QNetworkAccessManager with its connections.
class Session {
public:
    virtual ~Session() = default;
    // A form part's file that cannot be opened fails the transfer (Failure::other).
    virtual ActiveTransfer* start(const Transfer& transfer, const TransferCallbacks& callbacks) = 0;
};

// The module's one exported table.
struct Module {
    Session* (*createSession)();
    // A local endpoint (a named pipe on Windows, a socket on Linux) that later runs of the
    // program knock on; onKnock runs for each knock. Owned by parent; null when it cannot listen.
    QObject* (*listenLocal)(const QString& name, std::function<void()> onKnock, QObject* parent);
    // Knocks on that endpoint; false when nothing answered within timeoutMs.
    bool (*knockLocal)(const QString& name, int timeoutMs);
};

using GetModule = const Module* (*)();
inline constexpr const char* getModuleSymbol = "kestruneNetworkModule";

// The loaded module's table; loads it at the first call. Raises a StateError when the
// module cannot be loaded.
const Module& module();

} // namespace kestrune::network
