#include "data/api/http_client.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace kestrune {

using Kind = HttpClientException::Kind;
using std::chrono::milliseconds;

HttpClient::HttpClient(QUrl baseUrl) : HttpClient(std::move(baseUrl), Options()) {}

HttpClient::HttpClient(QUrl baseUrl, Options options)
    : _baseUrl(std::move(baseUrl)), _options(options), _network(std::make_unique<QNetworkAccessManager>())
{
}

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
    QUrl url(_baseUrl.toString(QUrl::StripTrailingSlash) + request.path);
    if (!request.query.isEmpty()) {
        QByteArray query;
        for (const auto& [key, value] : request.query) {
            if (!query.isEmpty())
                query += '&';
            query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

namespace {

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

bool isTransportError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

// Where a request stands, and which of its limits stopped it.
struct Progress {
    bool connected = false;
    bool sent = false;
    std::optional<Kind> timedOut;
    milliseconds limit{0};
};

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    QNetworkRequest networkRequest(urlFor(request));
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    AppliedTimeouts limits;
    limits.connect = _options.connectTimeout;
    limits.receive = request.receiveTimeout ? request.receiveTimeout : _options.receiveTimeout;
    limits.send = request.sendTimeout ? request.sendTimeout : _options.sendTimeout;

    QByteArray body;
    QHttpMultiPart* multipart = nullptr;
    if (request.file || !request.formFields.isEmpty()) {
        // Opened and measured before the request goes out; a missing file fails here.
        std::unique_ptr<QFile> file;
        if (request.file) {
            file = std::make_unique<QFile>(request.file->path);
            if (!file->open(QIODevice::ReadOnly))
                throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)")
                                          .arg(request.file->path, file->errorString())
                                          .toStdString());
        }
        multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [name, value] : request.formFields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            multipart->append(part);
        }
        if (file) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(request.file->field, request.file->fileName));
            part.setHeader(QNetworkRequest::ContentTypeHeader, request.file->contentType);
            part.setRawHeader("Content-Length", QByteArray::number(file->size()));
            part.setBodyDevice(file.get());
            file.release()->setParent(multipart);
            multipart->append(part);
        }
    } else if (request.json) {
        body = QByteArray::fromStdString(request.json->dump());
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }

    // A body-less POST still says so, or the server waits for a body that never comes.
    if (!multipart && body.isEmpty() && request.method != "GET" && request.method != "HEAD")
        networkRequest.setRawHeader("Content-Length", "0");

    if (_observer)
        _observer(request, limits);

    QNetworkReply* raw = multipart        ? _network->sendCustomRequest(networkRequest, request.method, multipart)
                         : body.isEmpty() ? _network->sendCustomRequest(networkRequest, request.method)
                                          : _network->sendCustomRequest(networkRequest, request.method, body);
    if (multipart)
        multipart->setParent(raw);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });

    auto progress = std::make_shared<Progress>();
    // One limit at a time follows the phases: connecting, sending the body, receiving.
    auto timer = std::make_shared<QPointer<QTimer>>();
    auto arm = [raw, timer, progress](Kind phase, std::optional<milliseconds> limit) {
        if (*timer)
            (*timer)->deleteLater();
        *timer = nullptr;
        if (!limit)
            return;
        auto* next = new QTimer(raw);
        next->setSingleShot(true);
        QObject::connect(next, &QTimer::timeout, raw, [raw, progress, phase, limit] {
            progress->timedOut = phase;
            progress->limit = *limit;
            raw->abort();
        });
        next->start(*limit);
        *timer = next;
    };
    const bool hasBody = multipart || !body.isEmpty();
    auto markSent = [progress, arm, limits] {
        if (progress->sent)
            return;
        progress->connected = true;
        progress->sent = true;
        arm(Kind::ReceiveTimeout, limits.receive);
    };
    auto markConnected = [progress, arm, limits, hasBody, markSent] {
        if (progress->connected)
            return;
        progress->connected = true;
        if (hasBody)
            arm(Kind::SendTimeout, limits.send);
        else
            markSent();
    };
    arm(Kind::ConnectionTimeout, limits.connect);
    // requestSent comes once the request head is out, before a large body is uploaded.
    QObject::connect(raw, &QNetworkReply::requestSent, raw, markConnected);
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [markConnected, markSent](qint64 sentBytes, qint64 total) {
        if (sentBytes > 0)
            markConnected();
        if (total > 0 && sentBytes >= total)
            markSent();
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, markSent);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, markSent);

    co_await qCoro(raw).waitForFinished();
    if (*timer)
        (*timer)->stop();

    if (progress->timedOut)
        throw HttpClientException(*progress->timedOut, HttpClientException::timeoutMessage(*progress->timedOut, progress->limit));

    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) || !status.isValid()) {
        switch (error) {
        case QNetworkReply::HostNotFoundError:
            throw HttpClientException(Kind::ConnectionError, HttpClientException::connectionErrorMessage(
                                                                 QStringLiteral("Failed host lookup: '%1'").arg(raw->url().host())));
        case QNetworkReply::SslHandshakeFailedError:
            throw HttpClientException(Kind::BadCertificate, std::nullopt, std::nullopt,
                                      std::make_exception_ptr(std::runtime_error(raw->errorString().toStdString())));
        case QNetworkReply::OperationCanceledError:
            throw HttpClientException(Kind::Cancel, std::nullopt);
        case QNetworkReply::NoError:
            throw HttpClientException(Kind::Unknown, QStringLiteral("The response carried no HTTP status."));
        default:
            if (isTransportError(error))
                throw HttpClientException(Kind::ConnectionError, HttpClientException::connectionErrorMessage(raw->errorString()));
            throw HttpClientException(Kind::Unknown, raw->errorString());
        }
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    response.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.data = decodeBody(raw->readAll(), response.contentType);
    if (response.statusCode < 200 || response.statusCode >= 300)
        throw HttpClientException(Kind::BadResponse, HttpClientException::badResponseMessage(response.statusCode), response);
    co_return response;
}

} // namespace kestrune
