/*
 * Builds the texts of a failed HTTP request. The static message functions produce wording for a
 * timeout, a rejected status or a socket error, which can be passed to the constructor as the
 * message. composeText then joins label, message and cause, and serves both what() and textForm(),
 * so the two agree.
 */
#include "core/util/http_client_exception.h"

#include "core/util/error_text.h"

namespace kestrune {

namespace {
// A missing message leaves nothing after "]: ". The cause goes through the free textForm, so a
// cause that is itself an HttpClientException prints its own cause in turn, one nested text per
// level.
QString composeText(HttpClientException::Kind kind, const std::optional<QString>& message, std::exception_ptr cause)
{
    QString text = QStringLiteral("HttpClientException [") + HttpClientException::label(kind) + QStringLiteral("]: ")
        + message.value_or(QString());
    if (cause)
        text += QStringLiteral("\nError: ") + textForm(cause);
    return text;
}
} // namespace

// The base class is initialised before the members, so composeText reads the message before it is
// moved into _message. Keep the std::move in the member initialisers, not in the call that builds
// the base text.
HttpClientException::HttpClientException(Kind kind, std::optional<QString> message, std::optional<HttpResponse> response,
                                         std::exception_ptr cause)
    : std::runtime_error(composeText(kind, message, cause).toStdString()), _kind(kind), _message(std::move(message)),
      _response(std::move(response)), _cause(cause)
{
}

QString HttpClientException::textForm() const
{
    return composeText(_kind, _message, _cause);
}

QString HttpClientException::label(Kind kind)
{
    // Without a default case, compilers can warn when a new Kind has no label. The return after
    // the switch covers values outside the enum.
    switch (kind) {
    case Kind::ConnectionTimeout: return QStringLiteral("connection timeout");
    case Kind::SendTimeout: return QStringLiteral("send timeout");
    case Kind::ReceiveTimeout: return QStringLiteral("receive timeout");
    case Kind::BadCertificate: return QStringLiteral("bad certificate");
    case Kind::BadResponse: return QStringLiteral("bad response");
    case Kind::Cancel: return QStringLiteral("request cancelled");
    case Kind::ConnectionError: return QStringLiteral("connection error");
    case Kind::Unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

// Hours are neither padded nor wrapped at 24, while the other parts have fixed width. Example:
// 90.5 s is 90500000 microseconds, leaving 500000 micros, 90 % 60 = 30 seconds and 1 minute, so
// the text is "0:01:30.500000".
QString HttpClientException::durationText(std::chrono::microseconds duration)
{
    const qint64 total = duration.count();
    const qint64 micros = total % 1000000;
    const qint64 seconds = (total / 1000000) % 60;
    const qint64 minutes = (total / 60000000) % 60;
    const qint64 hours = total / 3600000000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

// Milliseconds widen to microseconds without loss, and arg() fills both occurrences of %1 with the
// same duration. Kinds other than the connection and send timeouts get the receive wording.
QString HttpClientException::timeoutMessage(Kind kind, std::chrono::milliseconds timeout)
{
    const QString d = durationText(timeout);
    switch (kind) {
    case Kind::ConnectionTimeout:
        return QStringLiteral("The request connection took longer than %1 and it was aborted. To get rid of this exception, "
                              "try raising the connect time-out above the duration of %1 or improve the response time of the server.")
            .arg(d);
    case Kind::SendTimeout:
        return QStringLiteral("The request took longer than %1 to send data. It was aborted. To get rid of this exception, "
                              "try raising the send time-out above the duration of %1 or improve the response time of the server.")
            .arg(d);
    default:
        return QStringLiteral("The request took longer than %1 to receive data. It was aborted. To get rid of this exception, "
                              "try raising the receive time-out above the duration of %1 or improve the response time of the server.")
            .arg(d);
    }
}

// The ranges include their lower bound and exclude the upper one: 404 is a client error, while 99
// and 600 reach the final branch. In the template, the first arg() replaces both %1 marks with the
// code, and the second puts the meaning into %2.
QString HttpClientException::badResponseMessage(int code)
{
    QString meaning;
    if (code >= 100 && code < 200)
        meaning = QStringLiteral("This is an informational response - the request was received, continuing processing");
    else if (code >= 200 && code < 300)
        meaning = QStringLiteral("The request was successfully received, understood, and accepted");
    else if (code >= 300 && code < 400)
        meaning = QStringLiteral("Redirection: further action needs to be taken in order to complete the request");
    else if (code >= 400 && code < 500)
        meaning = QStringLiteral("Client error - the request contains bad syntax or cannot be fulfilled");
    else if (code >= 500 && code < 600)
        meaning = QStringLiteral("Server error - the server failed to fulfil an apparently valid request");
    else
        meaning = QStringLiteral("A response with a status code that is not within the range of inclusive 100 to exclusive 600"
                                 "is a non-standard response, possibly due to the server's software");
    return QStringLiteral("The response has the status code %1, and this client is set to fail on that status code.\n"
                          "The status code of %1 has the following meaning: \"%2\"\n"
                          "Read more about status codes at https://developer.mozilla.org/en-US/docs/Web/HTTP/Status\n"
                          "In order to resolve this exception you typically have either to verify and fix your request code "
                          "or you have to fix the server code.")
        .arg(code)
        .arg(meaning);
}

// No punctuation is added after socketText, so it should end its own sentence: "Connection
// refused." reads on correctly into "This indicates".
QString HttpClientException::connectionErrorMessage(const QString& socketText)
{
    return QStringLiteral("The connection errored: ") + socketText
        + QStringLiteral(" This indicates an error which most likely cannot be solved by the library.");
}

} // namespace kestrune
