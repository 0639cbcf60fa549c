#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace kestrune {

// What came back with a failed request: the status and the decoded body (a JSON value,
// the text of a body that is not JSON, or null for no body).
struct HttpResponse {
    int statusCode = 0;
    nlohmann::ordered_json data;
    QByteArray contentType;
};

// A failed HTTP request, by kind. Text form: "HttpClientException [<label>]: <message>",
// then a line "Error: <cause>" when there is an underlying cause.
class HttpClientException : public std::runtime_error {
public:
    enum class Kind { ConnectionTimeout, SendTimeout, ReceiveTimeout, BadCertificate, BadResponse, Cancel, ConnectionError, Unknown };

    HttpClientException(Kind kind, std::optional<QString> message, std::optional<HttpResponse> response = std::nullopt,
                        std::exception_ptr cause = nullptr);

    Kind kind() const { return _kind; }
    const std::optional<QString>& message() const { return _message; }
    const std::optional<HttpResponse>& response() const { return _response; }
    std::exception_ptr cause() const { return _cause; }
    QString textForm() const;

    static QString label(Kind kind);

    // The messages of each kind.
    static QString timeoutMessage(Kind kind, std::chrono::milliseconds timeout);
    static QString badResponseMessage(int statusCode);
    static QString connectionErrorMessage(const QString& socketText);
    // D of the messages: hours:minutes:seconds with six fractional digits.
    static QString durationText(std::chrono::microseconds duration);

private:
    Kind _kind;
    std::optional<QString> _message;
    std::optional<HttpResponse> _response;
    std::exception_ptr _cause;
};

// A file the request needed could not be opened or read. Text form: its message.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrune
