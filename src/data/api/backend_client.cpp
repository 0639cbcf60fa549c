#include "data/api/backend_client.h"

#include "core/util/async.h"

#include "core/config/build_config.h"
#include "core/util/app_exception.h"
#include "core/util/json_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrune {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The HTTP status a failed call was answered with, or 0 when it got no answer.
int responseStatus(const std::exception_ptr& failure)
{
    // An exception_ptr can be inspected only by rethrowing it, so the catch clauses select the
    // type. Exceptions from outside the HTTP client count as no answer.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientException& e) {
        return e.response() ? e.response()->statusCode : 0;
    } catch (...) {
        return 0;
    }
}

// The receive limit comes before the send limit. Both have the same type, so the compiler does not
// notice a swap.
HttpRequest get(QString path, std::chrono::milliseconds receive, std::chrono::milliseconds send)
{
    HttpRequest r;
    r.method = "GET";
    r.path = std::move(path);
    r.receiveTimeout = receive;
    r.sendTimeout = send;
    return r;
}

// With nullopt the request carries no JSON body, as for logging out.
HttpRequest post(QString path, std::optional<Json> json, std::chrono::milliseconds receive, std::chrono::milliseconds send)
{
    HttpRequest r = get(std::move(path), receive, send);
    r.method = "POST";
    r.json = std::move(json);
    return r;
}

// Appends without looking for an existing header, so call it once per request.
void bearer(HttpRequest& request, const QString& token)
{
    request.headers.append({"Authorization", "Bearer " + token.toUtf8()});
}

Json urlBody(const QString& url)
{
    Json body = Json::object();
    body["url"] = url.toStdString();
    return body;
}

} // namespace

QUrl BackendClient::defaultBaseUrl()
{
    return QUrl(QString::fromUtf8(buildconfig::backendBaseUrl));
}

BackendClient::BackendClient(QUrl baseUrl) : _http(std::make_unique<HttpClient>(std::move(baseUrl))) {}

// Accepts two shapes of "detail". A string is taken as it is; an array is joined, so ["a", {"msg":
// "b"}] gives "a; {msg: b}". An empty array gives empty text, which the caller treats like a
// missing detail.
std::optional<QString> BackendClient::_detailFromResponse(const Json& body)
{
    if (!body.is_object())
        return std::nullopt;
    const auto detail = body.find("detail");
    if (detail == body.end())
        return std::nullopt;
    if (detail->is_string())
        return QString::fromStdString(detail->get<std::string>());
    if (detail->is_array()) {
        QStringList parts;
        for (const auto& element : *detail)
            parts << jsonTextForm(element);
        return parts.join(QStringLiteral("; "));
    }
    return std::nullopt;
}

void BackendClient::_rethrowWithApiDetail(const HttpClientException& failure)
{
    std::optional<QString> detail;
    if (failure.response())
        detail = _detailFromResponse(failure.response()->data);
    const int status = failure.response() ? failure.response()->statusCode : 0;
    if (detail && !detail->isEmpty())
        throw AppException(*detail, false, status);
    using Kind = HttpClientException::Kind;
    const bool timedOut = !failure.response()
                          && (failure.kind() == Kind::ConnectionTimeout || failure.kind() == Kind::SendTimeout
                              || failure.kind() == Kind::ReceiveTimeout);
    const bool unreachable = !failure.response() && (failure.kind() == Kind::ConnectionError || timedOut);
    if (failure.message())
        throw AppException(*failure.message(), unreachable, status, timedOut);
    throw AppException(failure.textForm(), unreachable, status, timedOut);
}

// The request is taken by value because a coroutine can outlive the caller's arguments while it is
// suspended; a reference could dangle.
QCoro::Task<HttpResponse> BackendClient::_call(HttpRequest request)
{
    // settle hands the failure back as a value, so it can be examined here after the wait.
    auto sent = co_await settle(_http->send(std::move(request)));
    if (!sent.ok()) {
        if (const auto failure = failureAs<HttpClientException>(sent.failure))
            _rethrowWithApiDetail(*failure);
        // Failures of other types pass through unchanged.
        std::rethrow_exception(sent.failure);
    }
    co_return std::move(*sent.value);
}

QCoro::Task<void> BackendClient::ensureReachable()
{
    // Only success matters; the body of the answer is not read.
    co_await _call(get(QStringLiteral("/health"), 30s, 30s));
}

QCoro::Task<BackendReadiness> BackendClient::fetchReadiness()
{
    const HttpResponse response = co_await _call(get(QStringLiteral("/readiness"), 15s, 15s));
    co_return BackendReadiness::fromJson(json_read::requireObject(response.data, "/readiness"));
}

QCoro::Task<YoutubeMetadataResult> BackendClient::fetchYoutubeMetadata(QString url)
{
    const HttpResponse response = co_await _call(post(QStringLiteral("/youtube/metadata"), urlBody(url), 30s, 30s));
    co_return YoutubeMetadataResult::fromJson(json_read::requireObject(response.data, "/youtube/metadata"));
}

QCoro::Task<TranscribeResult> BackendClient::transcribeYoutubeCaptions(QString url)
{
    // The receive limit of 180 seconds is the longest set in this class; the send limit is 60.
    const HttpResponse response = co_await _call(post(QStringLiteral("/transcribe/youtube-captions"), urlBody(url), 180s, 60s));
    co_return TranscribeResult::fromJson(json_read::requireObject(response.data, "/transcribe/youtube-captions"));
}

QCoro::Task<AssessResult> BackendClient::assess(QString recordingPath, QString referenceText)
{
    // Filled by hand because the recording goes as a form with a file, not as JSON. The time
    // limits stay at the request's defaults.
    HttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/assess");
    request.formFields = {{QStringLiteral("reference_text"), referenceText}, {QStringLiteral("locale"), QStringLiteral("en-US")}};
    // Splitting on both separators gives "a.wav" for "/tmp/a.wav" as well as for a path with
    // backslashes. The list has at least one element, so last() is valid even for an empty path.
    const QString fileName = recordingPath.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
    request.file = MultipartFile{QStringLiteral("audio"), recordingPath, fileName, mimeTypeForFileName(fileName)};
    const HttpResponse response = co_await _call(std::move(request));
    co_return AssessResult::fromJson(json_read::requireObject(response.data, "/assess"));
}

namespace {
// The id and the secret go together or not at all.
void addGuest(Json& body, const std::optional<GuestProof>& guest)
{
    if (!guest)
        return;
    body["client_id"] = guest->clientId.toStdString();
    body["client_secret"] = guest->clientSecret.toStdString();
}
} // namespace

QCoro::Task<AuthSessionResult> BackendClient::registerAccount(QString email, QString password, QString username,
                                                              std::optional<GuestProof> guest)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    // Adds the guest's members to the same object, so without a guest the body holds just the
    // three account members.
    addGuest(body, guest);
    const HttpResponse response = co_await _call(post(QStringLiteral("/auth/register"), std::move(body), 30s, 30s));
    co_return AuthSessionResult::fromJson(json_read::requireObject(response.data, "/auth/register"));
}

QCoro::Task<AuthSessionResult> BackendClient::loginAccount(QString login, QString password, std::optional<GuestProof> guest)
{
    Json body = Json::object();
    body["login"] = login.toStdString();
    body["password"] = password.toStdString();
    addGuest(body, guest);
    const HttpResponse response = co_await _call(post(QStringLiteral("/auth/login"), std::move(body), 30s, 30s));
    co_return AuthSessionResult::fromJson(json_read::requireObject(response.data, "/auth/login"));
}

QCoro::Task<QString> BackendClient::resendConfirmation(QString email)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    const HttpResponse response = co_await _call(post(QStringLiteral("/auth/resend-confirmation"), std::move(body), 30s, 30s));
    // Used when the answer has no content, and passed as the default for a missing "message".
    const QString fallback = QStringLiteral("If that account exists, check your email.");
    if (response.data.is_null())
        co_return fallback;
    const Json& answer = json_read::requireObject(response.data, "/auth/resend-confirmation");
    co_return json_read::text(answer, "message", fallback);
}

QCoro::Task<std::optional<OndravaUser>> BackendClient::fetchMe(QString token)
{
    HttpRequest request = get(QStringLiteral("/auth/me"), 20s, 20s);
    bearer(request, token);
    // Sent without _call, which would turn a 401 into an AppException and lose the status tested
    // below.
    auto sent = co_await settle(_http->send(std::move(request)));
    if (sent.failure) {
        // A refused token means "signed out", not an error.
        if (responseStatus(sent.failure) == 401)
            co_return std::nullopt;
        // _rethrowWithApiDetail does not return, and an exception of another type leaves the
        // coroutine from this block. The code after it therefore runs only when a value is
        // present.
        try {
            std::rethrow_exception(sent.failure);
        } catch (const HttpClientException& e) {
            _rethrowWithApiDetail(e);
        }
    }
    const HttpResponse* response = &*sent.value;
    const Json& answer = json_read::requireObject(response->data, "/auth/me");
    const auto user = answer.find("user");
    if (user == answer.end() || !user->is_object())
        co_return std::nullopt;
    co_return OndravaUser::fromJson(*user);
}

QCoro::Task<void> BackendClient::logoutAccount(QString token)
{
    // No _call here either: the HTTP failure must keep its type to be recognised and dropped
    // below. Any other exception still reaches the caller.
    HttpRequest request = post(QStringLiteral("/auth/logout"), std::nullopt, 15s, 15s);
    bearer(request, token);
    auto sent = co_await settle(_http->send(std::move(request)));
    // The caller forgets the session whatever the backend says.
    if (!sent.ok() && !failureAs<HttpClientException>(sent.failure))
        std::rethrow_exception(sent.failure);
}

QCoro::Task<RankingBoard> BackendClient::fetchRanking(QString episodeKey, QString clientId)
{
    HttpRequest request = get(QStringLiteral("/ranking"), 20s, 20s);
    request.query = {{QStringLiteral("episode_key"), episodeKey}};
    // Without a client id the parameter is left out, not sent empty.
    if (!clientId.isEmpty())
        request.query.append({QStringLiteral("client_id"), clientId});
    const HttpResponse response = co_await _call(std::move(request));
    co_return RankingBoard::fromJson(json_read::requireObject(response.data, "/ranking"));
}

QCoro::Task<void> BackendClient::submitRanking(RankingSubmission submission, QString sessionToken)
{
    HttpRequest request = post(QStringLiteral("/ranking/submit"), submission.toJson(), 20s, 20s);
    if (!sessionToken.isEmpty())
        bearer(request, sessionToken);
    // The answer is dropped; returning normally means that the request did not fail.
    co_await _call(std::move(request));
}

} // namespace kestrune
