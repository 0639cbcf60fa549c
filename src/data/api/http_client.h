#pragma once

#include "core/util/http_client_exception.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

namespace network {
class Session;
}

// A file part of a multipart upload, streamed from disk.
struct MultipartFile {
    QString field;
    QString path;
    QString fileName;
    QString contentType;
};

struct HttpRequest {
    QByteArray method = "GET";
    QString path; // appended to the base URL
    QList<QPair<QString, QString>> query;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<nlohmann::ordered_json> json; // written in member order, no white space
    // A multipart form: text fields in order, then the file.
    QList<QPair<QString, QString>> formFields;
    std::optional<MultipartFile> file;
    // Absent: the client's defaults apply.
    std::optional<std::chrono::milliseconds> receiveTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
};

// The time limits one request ran with; absent means none.
struct AppliedTimeouts {
    std::chrono::milliseconds connect{0};
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
};

// The program's one HTTP client, on QNetworkAccessManager in the network module (loaded at the
// first request). Each request has a connect, a
// send and a receive time-out; failures are HttpClientException by kind. Never blocks.
class HttpClient {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout{60000};
        std::optional<std::chrono::milliseconds> receiveTimeout{std::chrono::milliseconds(120000)};
        std::optional<std::chrono::milliseconds> sendTimeout;
    };

    explicit HttpClient(QUrl baseUrl);
    HttpClient(QUrl baseUrl, Options options);
    ~HttpClient();

    const QUrl& baseUrl() const { return _baseUrl; }

    // Sends the request; completes with a 2xx response or throws HttpClientException.
    // A file part that cannot be opened throws FileSystemError before anything is sent.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Sees every request as it goes out, with the time limits it runs under.
    void setRequestObserver(std::function<void(const HttpRequest&, const AppliedTimeouts&)> observer)
    {
        _observer = std::move(observer);
    }

    // The URL a request goes to, its query percent-encoded.
    QUrl urlFor(const HttpRequest& request) const;

private:
    QUrl _baseUrl;
    Options _options;
    std::unique_ptr<network::Session> _session; // made at the first request
    std::function<void(const HttpRequest&, const AppliedTimeouts&)> _observer;
};

// The standard MIME type of a file name's extension; application/octet-stream when unknown.
QString mimeTypeForFileName(const QString& fileName);

} // namespace kestrune
