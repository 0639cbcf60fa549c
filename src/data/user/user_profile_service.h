#pragma once

#include "core/platform/secret_store.h"
#include "data/api/backend_client.h"
#include "data/db/app_database.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kestrune {

enum class AccountMode { none, guest, registered };

// A snapshot of who the learner is, as stored.
struct UserProfile {
    QString clientId;
    AccountMode mode = AccountMode::none;
    std::optional<QString> displayName;
    std::optional<QString> email;
    std::optional<QString> sessionToken;
    bool emailVerified = false;

    QString rankingName() const;
    bool isSignedIn() const;
    bool operator==(const UserProfile&) const = default;
};

// A guest's secret for this run; kept is false when protected storage could not keep it, so
// it proves the guest's entries for this run only.
struct GuestSecret {
    std::optional<QString> value;
    bool kept = true;
};

// The learner's local client id, guest or account mode and signed-in session. Settings live
// in the database; the session token only in protected storage.
class UserProfileService {
public:
    static inline const QString sessionTokenKey = QStringLiteral("ondrava_session_token");
    // The guest's proof of its client id, kept like the session token.
    static inline const QString clientSecretKey = QStringLiteral("user_client_secret");

    UserProfileService(AppDatabase& db, BackendClient& client, std::shared_ptr<SecretStore> secrets);

    QCoro::Task<UserProfile> getProfile();
    QCoro::Task<UserProfile> refreshFromServer();
    QCoro::Task<UserProfile> continueAsGuest();
    QCoro::Task<AuthSessionResult> registerOndrava(QString email, QString password, QString username);
    QCoro::Task<AuthSessionResult> loginOndrava(QString login, QString password);
    QCoro::Task<QString> resendConfirmation(QString email);
    QCoro::Task<void> logout();
    // The secret that proves this installation's guest entries are its own; made at the first
    // call. Absent when protected storage cannot keep it: the guest then submits without.
    QCoro::Task<std::optional<QString>> guestSecret();
    // The guest's secret, or one for this run alone when protected storage cannot keep one.
    QCoro::Task<GuestSecret> guestSecretForRun();

private:
    QCoro::Task<std::optional<QString>> _read(QString key);
    QCoro::Task<void> _write(QString key, QString value);
    QCoro::Task<void> _delete(QString key);
    QCoro::Task<QString> _getOrCreateLocalClientId();
    QCoro::Task<UserProfile> _persistSession(AuthSessionResult result);
    // This installation's guest, for moving its entries at a sign-in; absent without a secret.
    QCoro::Task<std::optional<GuestProof>> _guestProof();

    QCoro::Task<std::optional<QString>> _readSetting(QString key);
    QCoro::Task<std::optional<QString>> _readToken();

    AppDatabase& _db;
    BackendClient& _client;
    std::shared_ptr<SecretStore> _secrets;
    std::optional<QString> _runSecret; // made when protected storage failed
};

} // namespace kestrune
