#pragma once

#include "data/api/backend_records.h"
#include "data/api/http_client.h"

#include <QCoroTask>

#include <memory>

namespace kestrune {

// The client of the program's own backend. Every failed request becomes an AppException
// carrying the backend's "detail" when it sent one, else the HTTP client's message.
class BackendClient {
public:
    // The build's fixed backend address.
    static QUrl defaultBaseUrl();

    explicit BackendClient(QUrl baseUrl = defaultBaseUrl());

    HttpClient& http() { return *_http; }
    QUrl baseUrl() const { return _http->baseUrl(); }

    QCoro::Task<void> ensureReachable();

    QCoro::Task<BackendReadiness> fetchReadiness();
    QCoro::Task<YoutubeMetadataResult> fetchYoutubeMetadata(QString url);
    QCoro::Task<TranscribeResult> transcribeYoutubeCaptions(QString url);
    QCoro::Task<AssessResult> assess(QString recordingPath, QString referenceText);

    // With a guest, the server moves that guest's ranking entries to the account.
    QCoro::Task<AuthSessionResult> registerAccount(QString email, QString password, QString username,
                                                   std::optional<GuestProof> guest = std::nullopt);
    QCoro::Task<AuthSessionResult> loginAccount(QString login, QString password, std::optional<GuestProof> guest = std::nullopt);
    QCoro::Task<QString> resendConfirmation(QString email);
    // Absent when the answer has no user object or the session is no longer valid (401).
    QCoro::Task<std::optional<OndravaUser>> fetchMe(QString token);
    // Never fails because of the backend.
    QCoro::Task<void> logoutAccount(QString token);
    // With a client id, a backend that knows the extra parameter also lists that client's entry
    // when it falls past the board's cap.
    QCoro::Task<RankingBoard> fetchRanking(QString episodeKey, QString clientId = {});
    // A non-empty session token goes along as the bearer, proving who submits an account's entry.
    QCoro::Task<void> submitRanking(RankingSubmission submission, QString sessionToken = {});

private:
    [[noreturn]] static void _rethrowWithApiDetail(const HttpClientException& failure);
    static std::optional<QString> _detailFromResponse(const nlohmann::ordered_json& body);

    // Sends the request; a failure of the HTTP client becomes the application error.
    QCoro::Task<HttpResponse> _call(HttpRequest request);

    std::unique_ptr<HttpClient> _http;
};

} // namespace kestrune
