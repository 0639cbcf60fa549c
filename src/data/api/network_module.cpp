// The network module: the only code that touches Qt Network. Built as a module of its own
// and loaded by the program at its first request.
#include "data/api/network_module.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace kestrune::network {

namespace {

// Relies on the order of Qt's enum: connection-level errors come first, followed by the proxy,
// content, protocol and server groups. A 404 is in a later group and so is no transport error.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

// Separates "no usable answer" from "an answer with an error status". Qt reports a 404 as an error
// as well, but it has a status and passes through with its body and Failure::none, leaving the
// verdict to HttpClient::send().
Reply replyOf(QNetworkReply& reply)
{
    Reply result;
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.errorString = reply.errorString();
    // A connection that breaks midway through the body already has a status, yet counts as a
    // failure, so a truncated body is not handed on.
    if (isTransportError(error) || !status.isValid()) {
        switch (error) {
        case QNetworkReply::HostNotFoundError: result.failure = Failure::hostNotFound; break;
        case QNetworkReply::SslHandshakeFailedError: result.failure = Failure::tlsHandshake; break;
        case QNetworkReply::OperationCanceledError: result.failure = Failure::canceled; break;
        case QNetworkReply::NoError: break; // no status: the caller says so
        default: result.failure = isTransportError(error) ? Failure::transport : Failure::other; break;
        }
        if (result.failure != Failure::none || !status.isValid())
            return result;
    }
    result.statusCode = status.toInt();
    result.contentType = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.body = reply.readAll();
    return result;
}

// Owns a running reply on behalf of the caller. abort() still lets the finished callback report a
// cancellation, while destruction silences the callbacks first.
class QtActiveTransfer final : public ActiveTransfer {
public:
    explicit QtActiveTransfer(QNetworkReply* reply) : _reply(reply) {}
    ~QtActiveTransfer() override
    {
        if (!_reply)
            return;
        // abort() emits finished, so the connections go first; otherwise the callback would run
        // for a transfer whose owner is already letting go.
        QObject::disconnect(_reply, nullptr, nullptr, nullptr);
        _reply->abort();
        // Destruction can happen within the reply's own finished signal, where deleting it at once
        // would pull it from under Qt.
        _reply->deleteLater();
    }
    void abort() override
    {
        if (_reply)
            _reply->abort();
    }

private:
    // Becomes null if the reply is deleted first, for example along with the session's access
    // manager, its parent.
    QPointer<QNetworkReply> _reply;
};

// A transfer that failed before it went out; reports it at the next turn of the event loop.
class FailedTransfer final : public ActiveTransfer {
public:
    FailedTransfer(const QString& problem, std::function<void(const Reply&)> finished)
    {
        Reply reply;
        reply.failure = Failure::other;
        reply.errorString = problem;
        // Queued so that start() returns its transfer before the callback runs.
        QMetaObject::invokeMethod(&_context, [reply, finished = std::move(finished)] {
            if (finished)
                finished(reply);
        }, Qt::QueuedConnection);
    }
    // Nothing is running, and the queued failure is still delivered.
    void abort() override {}

private:
    QObject _context; // deleting it drops a report not yet made
};

class QtSession final : public Session {
public:
    // Returns a transfer the caller must delete, even when a form file cannot be opened: that case
    // also ends through the finished callback, not through an exception or null.
    ActiveTransfer* start(const Transfer& transfer, const TransferCallbacks& callbacks) override
    {
        QNetworkRequest request(transfer.url);
        for (const auto& [name, value] : transfer.headers)
            request.setRawHeader(name, value);
        if (transfer.transferTimeoutMs > 0)
            request.setTransferTimeout(transfer.transferTimeoutMs);

        QHttpMultiPart* form = nullptr;
        if (!transfer.form.isEmpty()) {
            form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            for (const FormPart& source : transfer.form) {
                QHttpPart part;
                part.setRawHeader("Content-Disposition", source.disposition);
                if (!source.contentType.isEmpty())
                    part.setRawHeader("Content-Type", source.contentType);
                if (!source.contentLength.isEmpty())
                    part.setRawHeader("Content-Length", source.contentLength);
                if (source.filePath.isEmpty()) {
                    part.setBody(source.body);
                } else {
                    // The form is the file's parent, so deleting the form on failure also closes
                    // the files opened for earlier parts.
                    auto* file = new QFile(source.filePath, form);
                    // HttpClient::send() has opened this file once already, so this catches one
                    // that vanished or became unreadable since. It surfaces there as
                    // Kind::Unknown, not as FileSystemError.
                    if (!file->open(QIODevice::ReadOnly)) {
                        const QString problem = QStringLiteral("Cannot open file, path = '%1' (%2)").arg(source.filePath, file->errorString());
                        delete form;
                        return new FailedTransfer(problem, callbacks.finished);
                    }
                    // The part reads from the device during the upload and does not own it, so the
                    // file must stay open until the reply is done.
                    part.setBodyDevice(file);
                }
                form->append(part);
            }
        }

        QNetworkReply* reply = form                     ? _network.sendCustomRequest(request, transfer.method, form)
                               : transfer.body.isEmpty() ? _network.sendCustomRequest(request, transfer.method)
                                                         : _network.sendCustomRequest(request, transfer.method, transfer.body);
        // Ties the form and its files to the reply, which needs them for as long as it uploads.
        if (form)
            form->setParent(reply);
        // The reply is the context object here and below, so the connections end with it.
        if (callbacks.requestSent)
            QObject::connect(reply, &QNetworkReply::requestSent, reply, callbacks.requestSent);
        if (callbacks.uploadProgress)
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply, callbacks.uploadProgress);
        if (callbacks.responding) {
            // Either signal may come first and readyRead repeats, so the callback has to tolerate
            // several calls.
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, callbacks.responding);
            QObject::connect(reply, &QNetworkReply::readyRead, reply, callbacks.responding);
        }
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finished = callbacks.finished] {
            if (finished)
                finished(replyOf(*reply));
        });
        return new QtActiveTransfer(reply);
    }

private:
    // Shared by the session's transfers, which lets Qt reuse open connections. The replies are its
    // children, so the session must outlive them.
    QNetworkAccessManager _network;
};

// Returns the listening server as a plain QObject, so the caller needs no Qt Network type; the
// parent owns it. Null means the name could not be listened on.
QObject* listenLocal(const QString& name, std::function<void()> onKnock, QObject* parent)
{
    auto* server = new QLocalServer(parent);
    // Only the owner of the program's lock gets here: an endpoint left by a run that crashed
    // is stale.
    QLocalServer::removeServer(name);
    // Must be set before listen(); it limits the endpoint to the current user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onKnock = std::move(onKnock)] {
        // One signal may stand for several waiting connections, so the queue is drained. The
        // connection itself is the knock; what the peer writes is not read.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (onKnock)
                onKnock();
        }
    });
    return server;
}

// True means a listener accepted the connection. The limit applies to each wait separately, so
// with 500 ms the call can block for about a second.
bool knockLocal(const QString& name, int timeoutMs)
{
    // The knocking run has no window yet and leaves right after: a short blocking wait is all.
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

// The entries are matched by position and must follow the order of Module's fields. The caller
// owns the session the first one creates.
const Module table = {
    []() -> Session* { return new QtSession; },
    listenLocal,
    knockLocal,
};

} // namespace

} // namespace kestrune::network

// C linkage keeps the exported name unmangled so that it can be looked up by name at run time. The
// table is static data of this module, so the pointer is valid only while the module stays loaded.
extern "C" Q_DECL_EXPORT const kestrune::network::Module* kestruneNetworkModule()
{
    return &kestrune::network::table;
}
