/*
 * Turns an HttpRequest into one network transfer, and its outcome into an HttpResponse or an
 * exception. send() builds the URL, headers and body, takes a session from the network module on
 * first use, then suspends until the transfer's finished callback wakes it. Meanwhile the
 * callbacks and a timer share one Progress, which tracks the phase and remembers which limit ran
 * out. After resuming, a time-out is judged first, then transport failures, then the HTTP status.
 */
#include "data/api/http_client.h"

#include "core/util/async.h"
#include "data/api/network_module.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace kestrune {

using Kind = HttpClientException::Kind;
using std::chrono::milliseconds;

// Options() carries the defaults: 60 s to connect, 120 s to receive, no limit on sending.
HttpClient::HttpClient(QUrl baseUrl) : HttpClient(std::move(baseUrl), Options()) {}

HttpClient::HttpClient(QUrl baseUrl, Options options)
    : _baseUrl(std::move(baseUrl)), _options(options)
{
}

// Defined here because the header merely forward-declares network::Session, and unique_ptr needs
// the complete type to delete it.
HttpClient::~HttpClient() = default;

QString mimeTypeForFileName(const QString& fileName)
{
    // The entries of the standard table this program uploads or may upload.
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("wav"), QStringLiteral("audio/x-wav")},   {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},     {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},     {QStringLiteral("flac"), QStringLiteral("audio/flac")},
        {QStringLiteral("webm"), QStringLiteral("audio/webm")},   {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},    {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},    {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
    };
    // The last dot decides: "take.1.WAV" gives "wav". A name ending in a dot yields an empty
    // extension, which matches no entry and falls to the default.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString extension = fileName.mid(dot + 1).toLower();
        for (const auto& [ext, type] : table) {
            if (ext == extension)
                return type;
        }
    }
    return QStringLiteral("application/octet-stream");
}

QUrl HttpClient::urlFor(const HttpRequest& request) const
{
    // The base loses its trailing slash, so the path must bring its own: "/api/" and "/rank" join
    // as "/api/rank".
    QUrl url(_baseUrl.toString(QUrl::StripTrailingSlash) + request.path);
    if (!request.query.isEmpty()) {
        QByteArray query;
        for (const auto& [key, value] : request.query) {
            if (!query.isEmpty())
                query += '&';
            // Keys and values are encoded separately, so a value "a&b" becomes "a%26b" and cannot
            // split into two parameters.
            query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

namespace {

// Never fails on bad content: an empty body becomes JSON null, and a body labelled JSON that does
// not parse is kept as a plain string, like other text.
nlohmann::ordered_json decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    if (body.isEmpty())
        return nullptr;
    if (contentType.toLower().contains("json")) {
        auto decoded = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (!decoded.is_discarded())
            return decoded;
    }
    return QString::fromUtf8(body).toStdString();
}

// Where a request stands, and which of its limits stopped it.
struct Progress {
    bool connected = false;
    bool sent = false;
    // Set just before the timer aborts the transfer. The abort itself arrives as a cancellation,
    // so this is what tells a time-out from a real cancel.
    std::optional<Kind> timedOut;
    milliseconds limit{0};
    // Not owned; null until start() has returned and again once the reply is in, so a timer never
    // aborts through a stale pointer.
    network::ActiveTransfer* transfer = nullptr; // while it runs
    QPointer<QTimer> timer;                      // the limit of the phase it is in

    ~Progress()
    {
        // The last reference may be dropped inside the timer's own timeout handler, so the
        // deletion waits for the event loop.
        if (timer)
            timer->deleteLater();
    }
};

} // namespace

// The request is taken by value so that it lives in the coroutine's frame while send() is
// suspended.
QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    network::Transfer transfer;
    transfer.url = urlFor(request);
    transfer.method = request.method;
    transfer.headers = request.headers;

    AppliedTimeouts limits;
    limits.connect = _options.connectTimeout;
    // The request's own limit wins over the client's default; if both are absent the phase has no
    // limit.
    limits.receive = request.receiveTimeout ? request.receiveTimeout : _options.receiveTimeout;
    limits.send = request.sendTimeout ? request.sendTimeout : _options.sendTimeout;

    // A form takes precedence: when form fields or a file are present, request.json is not sent.
    if (request.file || !request.formFields.isEmpty()) {
        // Opened and measured before the request goes out; a missing file fails here.
        qint64 fileSize = 0;
        if (request.file) {
            QFile file(request.file->path);
            if (!file.open(QIODevice::ReadOnly))
                throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)")
                                          .arg(request.file->path, file.errorString())
                                          .toStdString());
            // The size becomes the part's Content-Length. This handle closes at the end of the
            // block, and the session opens the file again to stream it.
            fileSize = file.size();
        }
        for (const auto& [name, value] : request.formFields)
            transfer.form.append({QStringLiteral("form-data; name=\"%1\"").arg(name).toUtf8(), {}, {}, value.toUtf8(), {}});
        if (request.file) {
            transfer.form.append({QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(request.file->field, request.file->fileName).toUtf8(),
                                  request.file->contentType.toUtf8(), QByteArray::number(fileSize), {}, request.file->path});
        }
    } else if (request.json) {
        transfer.body = QByteArray::fromStdString(request.json->dump());
        transfer.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }

    // A body-less POST still says so, or the server waits for a body that never comes.
    const bool hasBody = !transfer.form.isEmpty() || !transfer.body.isEmpty();
    if (!hasBody && request.method != "GET" && request.method != "HEAD")
        transfer.headers.append({QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0")});

    // The observer gets the request as the caller wrote it; headers added above exist just in the
    // transfer.
    if (_observer)
        _observer(request, limits);
    if (!_session)
        _session.reset(network::module().createSession());

    // Shared because the callbacks and the coroutine both need it, and either may be the last to
    // let go.
    auto progress = std::make_shared<Progress>();
    // One limit at a time follows the phases: connecting, sending the body, receiving.
    auto arm = [progress](Kind phase, std::optional<milliseconds> limit) {
        if (progress->timer)
            progress->timer->deleteLater();
        progress->timer = nullptr;
        if (!limit)
            return;
        auto* next = new QTimer;
        next->setSingleShot(true);
        // Weak: a request given up before its end takes its timer with it (~Progress).
        QObject::connect(next, &QTimer::timeout, next, [weak = std::weak_ptr<Progress>(progress), phase, limit] {
            const std::shared_ptr<Progress> state = weak.lock();
            if (!state)
                return;
            // Recorded before abort(), which can finish the reply, and so wake send(), before it
            // returns.
            state->timedOut = phase;
            state->limit = *limit;
            if (state->transfer)
                state->transfer->abort();
        });
        next->start(*limit);
        progress->timer = next;
    };
    // The first call wins. Later data does not restart the timer, so the receive limit covers the
    // whole answer and not the gap between chunks: at 120 s, an answer still trickling in after
    // 120 s is aborted.
    auto markSent = [progress, arm, limits] {
        if (progress->sent)
            return;
        // Also set here so that a late requestSent cannot move the request back to the send phase.
        progress->connected = true;
        progress->sent = true;
        arm(Kind::ReceiveTimeout, limits.receive);
    };
    // Without a body there is nothing to upload, so the request goes straight from connecting to
    // receiving.
    auto markConnected = [progress, arm, limits, hasBody, markSent] {
        if (progress->connected)
            return;
        progress->connected = true;
        if (hasBody)
            arm(Kind::SendTimeout, limits.send);
        else
            markSent();
    };
    Completer<network::Reply> done;
    network::TransferCallbacks callbacks;
    // requestSent comes once the request head is out, before a large body is uploaded.
    callbacks.requestSent = markConnected;
    callbacks.uploadProgress = [markConnected, markSent](qint64 sentBytes, qint64 total) {
        // For a 2000-byte upload, 500 of 2000 starts the send limit and 2000 of 2000 the receive
        // limit. The total > 0 test keeps an unknown or empty total from counting as complete.
        if (sentBytes > 0)
            markConnected();
        if (total > 0 && sentBytes >= total)
            markSent();
    };
    // A server may answer before the upload ends; the first sign of an answer also closes the send
    // phase.
    callbacks.responding = markSent;
    callbacks.finished = [done](const network::Reply& reply) mutable { done.complete(reply); };
    // Armed before start() so that the host lookup counts toward the connect limit.
    arm(Kind::ConnectionTimeout, limits.connect);
    // Owns the transfer: if send() is given up while suspended, destroying its frame aborts the
    // reply.
    const std::unique_ptr<network::ActiveTransfer> running(_session->start(transfer, callbacks));
    progress->transfer = running.get();

    const network::Reply reply = co_await done;
    progress->transfer = nullptr;
    if (progress->timer) {
        progress->timer->stop();
        progress->timer->deleteLater();
    }

    // Must precede the switch, where the same abort would be reported as Kind::Cancel.
    if (progress->timedOut)
        throw HttpClientException(*progress->timedOut, HttpClientException::timeoutMessage(*progress->timedOut, progress->limit));

    switch (reply.failure) {
    case network::Failure::hostNotFound:
        throw HttpClientException(Kind::ConnectionError, HttpClientException::connectionErrorMessage(
                                                             QStringLiteral("Failed host lookup: '%1'").arg(transfer.url.host())));
    case network::Failure::tlsHandshake:
        throw HttpClientException(Kind::BadCertificate, std::nullopt, std::nullopt,
                                  std::make_exception_ptr(std::runtime_error(reply.errorString.toStdString())));
    case network::Failure::canceled: throw HttpClientException(Kind::Cancel, std::nullopt);
    case network::Failure::transport:
        throw HttpClientException(Kind::ConnectionError, HttpClientException::connectionErrorMessage(reply.errorString));
    case network::Failure::other: throw HttpClientException(Kind::Unknown, reply.errorString);
    case network::Failure::none: break;
    }
    // Reached when the reply finished without an error but had no status to copy.
    if (reply.statusCode < 0)
        throw HttpClientException(Kind::Unknown, QStringLiteral("The response carried no HTTP status."));

    HttpResponse response;
    response.statusCode = reply.statusCode;
    response.contentType = reply.contentType;
    // Decoded before the status check so that the exception for a 4xx or 5xx answer carries the
    // server's explanation.
    response.data = decodeBody(reply.body, response.contentType);
    if (response.statusCode < 200 || response.statusCode >= 300)
        throw HttpClientException(Kind::BadResponse, HttpClientException::badResponseMessage(response.statusCode), response);
    co_return response;
}

} // namespace kestrune
