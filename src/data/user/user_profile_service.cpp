#include "data/user/user_profile_service.h"

#include "core/util/app_exception.h"
#include "core/util/ecma_text.h"
#include "data/db/sql_session.h"

#include "core/util/async.h"
#include "core/util/error_text.h"

#include <QRandomGenerator>
#include <QUuid>

namespace kestrune {

namespace {
// These texts are the keys of rows already stored: with a changed text, the value kept under the
// old one is no longer found.
const QString clientIdKey = QStringLiteral("user_client_id");
const QString modeKey = QStringLiteral("user_account_mode");
const QString userIdKey = QStringLiteral("ondrava_user_id");
const QString displayNameKey = QStringLiteral("user_display_name");
const QString emailKey = QStringLiteral("user_email");
const QString verifiedKey = QStringLiteral("ondrava_email_verified");

// A missing row and an unknown text both give none, because an empty optional equals no string.
AccountMode modeOf(const std::optional<QString>& stored)
{
    if (stored == QStringLiteral("guest"))
        return AccountMode::guest;
    if (stored == QStringLiteral("registered"))
        return AccountMode::registered;
    return AccountMode::none;
}
} // namespace

// The stored name counts only for a registered learner: "  sky " gives "sky", a name of blanks
// gives "You". A guest is "Guest" even when a name is still stored.
QString UserProfile::rankingName() const
{
    if (mode == AccountMode::registered && displayName) {
        const QString trimmed = trimEcmaWhiteSpace(*displayName);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return mode == AccountMode::guest ? QStringLiteral("Guest") : QStringLiteral("You");
}

// Both parts are needed: a refused token is deleted while the mode stays registered, and a guest
// may still carry a token.
bool UserProfile::isSignedIn() const
{
    return mode == AccountMode::registered && sessionToken && !sessionToken->isEmpty();
}

UserProfileService::UserProfileService(AppDatabase& db, BackendClient& client, std::shared_ptr<SecretStore> secrets)
    : _db(db), _client(client), _secrets(std::move(secrets))
{
}

// The key is taken by value so that the coroutine owns it across the wait. A missing row gives
// nullopt, which callers treat apart from an empty text.
QCoro::Task<std::optional<QString>> UserProfileService::_readSetting(QString key)
{
    const auto query = Select<AppSettings>().where(AppSettings::key.eq(key));
    const auto row = co_await _db.getSingleOrNull(query);
    if (!row)
        co_return std::nullopt;
    co_return row->value;
}

QCoro::Task<std::optional<QString>> UserProfileService::_readToken()
{
    // Any stored value ends the search here, even an empty one; the settings row is looked at only
    // when protected storage has none.
    const std::optional<QString> stored = co_await _secrets->read(sessionTokenKey);
    if (stored)
        co_return stored;
    // Earlier versions kept the token as a settings row: move it once into protected storage.
    const std::optional<QString> legacy = co_await _readSetting(sessionTokenKey);
    if (!legacy)
        co_return std::nullopt;
    // Write first, remove second: if the write throws, the row is still there and the next read
    // tries the move again.
    co_await _secrets->write(sessionTokenKey, *legacy);
    co_await _db.remove<AppSettings>(AppSettings::key.eq(sessionTokenKey));
    co_return legacy;
}

QCoro::Task<std::optional<QString>> UserProfileService::_read(QString key)
{
    if (key == sessionTokenKey) {
        const std::optional<QString> token = co_await _readToken();
        co_return token;
    }
    const std::optional<QString> value = co_await _readSetting(key);
    co_return value;
}

QCoro::Task<void> UserProfileService::_write(QString key, QString value)
{
    if (key == sessionTokenKey) {
        co_await _secrets->write(key, value);
        co_return;
    }
    // A named row, not a temporary inside the wait: GCC 12 destroys such temporaries twice.
    AppSettingPatch row;
    row.key = key;
    row.value = value;
    // Replace lets the same call create a setting or overwrite it, as the key is unique in the
    // table.
    co_await _db.insert<AppSettings>(row, InsertMode::Replace);
}

QCoro::Task<void> UserProfileService::_delete(QString key)
{
    if (key == sessionTokenKey) {
        // Both places must be cleared: with the settings row left, the next _readToken would move
        // it back into protected storage and the token would return.
        co_await _secrets->remove(key);
        // A row an earlier version left behind goes too.
        co_await _db.remove<AppSettings>(AppSettings::key.eq(key));
        co_return;
    }
    co_await _db.remove<AppSettings>(AppSettings::key.eq(key));
}

QCoro::Task<QString> UserProfileService::_getOrCreateLocalClientId()
{
    const std::optional<QString> stored = co_await _read(clientIdKey);
    if (stored && !stored->isEmpty())
        co_return *stored;
    // Two first reads may both get here. One statement keeps whichever id was stored first
    // (an empty value is replaced), and everyone returns the stored one: a ranking entry made
    // under an id that a later write replaced would be orphaned.
    const QString candidate = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // With candidates A and B, the first insert stores A. The second meets the conflict, finds a
    // value that is not empty and changes nothing, so both callers read A below.
    co_await _db.transaction([&candidate](SqlSession& s) {
        s.customWrite(QStringLiteral("INSERT INTO \"app_settings\" (\"key\", \"value\") VALUES (?, ?) "
                                     "ON CONFLICT (\"key\") DO UPDATE SET \"value\" = excluded.\"value\" "
                                     "WHERE \"app_settings\".\"value\" = ''"),
                      {SqlValue(clientIdKey), SqlValue(candidate)}, {QStringLiteral("app_settings")});
    });
    // Read back instead of returning the candidate, which may have lost to an id stored in
    // between.
    const std::optional<QString> kept = co_await _readSetting(clientIdKey);
    if (!kept || kept->isEmpty())
        throw StateError(QStringLiteral("The local client id could not be stored."));
    co_return *kept;
}

QCoro::Task<UserProfile> UserProfileService::getProfile()
{
    // Each wait on its own line: GCC 12 mishandles waits inside larger expressions.
    UserProfile profile;
    const std::optional<QString> mode = co_await _read(modeKey);
    profile.mode = modeOf(mode);
    profile.sessionToken = co_await _read(sessionTokenKey);
    const std::optional<QString> userId = co_await _read(userIdKey);
    // Fetched for a registered learner too, so reading a profile can write the local id on the
    // first call.
    const QString localId = co_await _getOrCreateLocalClientId();
    // A user id left from an earlier account is used only in registered mode: with "u7" stored, a
    // registered learner gets "u7" and a guest the local id.
    profile.clientId = profile.mode == AccountMode::registered && userId && !userId->isEmpty() ? *userId : localId;
    profile.displayName = co_await _read(displayNameKey);
    profile.email = co_await _read(emailKey);
    const std::optional<QString> verified = co_await _read(verifiedKey);
    profile.emailVerified = verified == QStringLiteral("1");
    co_return profile;
}

QCoro::Task<UserProfile> UserProfileService::refreshFromServer()
{
    const std::optional<QString> token = co_await _read(sessionTokenKey);
    if (token && !token->isEmpty()) {
        // An exception here leaves before any write, so the stored session and profile stay as
        // they were.
        const std::optional<OndravaUser> user = co_await _client.fetchMe(*token);
        if (!user) {
            // No user for this token: only the token goes. The mode and name stay, but
            // isSignedIn() turns false without it.
            co_await _delete(sessionTokenKey);
        } else {
            co_await _write(displayNameKey, user->username);
            co_await _write(emailKey, user->email);
            co_await _write(userIdKey, user->userId);
            co_await _write(verifiedKey, user->emailVerified ? QStringLiteral("1") : QStringLiteral("0"));
            // The mode may be guest while a token is still stored; a token the server accepts
            // makes it registered again.
            co_await _write(modeKey, QStringLiteral("registered"));
        }
    }
    co_return co_await getProfile();
}

QCoro::Task<UserProfile> UserProfileService::continueAsGuest()
{
    UserProfile profile;
    // The id comes before the mode, so a failure to store it leaves the old mode in place.
    profile.clientId = co_await _getOrCreateLocalClientId();
    co_await _write(modeKey, QStringLiteral("guest"));
    profile.mode = AccountMode::guest;
    profile.displayName = co_await _read(displayNameKey);
    profile.email = co_await _read(emailKey);
    // Name, e-mail and token are carried over untouched; the guest mode alone keeps isSignedIn()
    // false.
    profile.sessionToken = co_await _read(sessionTokenKey);
    const std::optional<QString> verified = co_await _read(verifiedKey);
    profile.emailVerified = verified == QStringLiteral("1");
    co_return profile;
}

QCoro::Task<std::optional<QString>> UserProfileService::guestSecret()
{
    auto stored = co_await settle(_secrets->read(clientSecretKey));
    if (!stored.ok()) {
        // A failed read ends here and makes no new secret, since writing one could replace a
        // secret that exists but could not be read just now.
        logBackgroundFailure(QStringLiteral("Read the guest secret"), stored.failure);
        co_return std::nullopt;
    }
    if (*stored.value && !(*stored.value)->isEmpty())
        co_return *stored.value;
    // 32 random bytes from the system's generator, as hex.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // Two hex digits for each byte: 32 bytes give 64 characters.
    const QString secret = QString::fromLatin1(bytes.toHex());
    auto written = co_await settle(_secrets->write(clientSecretKey, secret));
    // The secret is handed out only once it is kept. Otherwise the next call would make a
    // different one, and entries sent with the first could not be proved.
    if (!written.ok()) {
        logBackgroundFailure(QStringLiteral("Keep the guest secret"), written.failure);
        co_return std::nullopt;
    }
    co_return secret;
}

QCoro::Task<GuestSecret> UserProfileService::guestSecretForRun()
{
    const std::optional<QString> stored = co_await guestSecret();
    if (stored)
        co_return GuestSecret{stored, true};
    if (!_runSecret) {
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        _runSecret = QString::fromLatin1(bytes.toHex());
    }
    co_return GuestSecret{_runSecret, false};
}

QCoro::Task<std::optional<GuestProof>> UserProfileService::_guestProof()
{
    // Only a guest that has submitted has both; nothing is made here.
    const std::optional<QString> clientId = co_await _readSetting(clientIdKey);
    if (!clientId || clientId->isEmpty())
        co_return std::nullopt;
    // An unreadable secret must not stop a sign-in: it counts as absent and the request goes
    // without proof.
    auto secret = co_await settle(_secrets->read(clientSecretKey));
    if (!secret.ok() || !*secret.value || (*secret.value)->isEmpty())
        co_return std::nullopt;
    co_return GuestProof{*clientId, **secret.value};
}

QCoro::Task<AuthSessionResult> UserProfileService::registerOndrava(QString email, QString password, QString username)
{
    const std::optional<GuestProof> guest = co_await _guestProof();
    // The e-mail and username are trimmed, but the password is sent exactly as typed, since blanks
    // may belong to it.
    const AuthSessionResult result =
        co_await _client.registerAccount(trimEcmaWhiteSpace(email), password, trimEcmaWhiteSpace(username), guest);
    co_await _persistSession(result);
    co_return result;
}

QCoro::Task<AuthSessionResult> UserProfileService::loginOndrava(QString login, QString password)
{
    const std::optional<GuestProof> guest = co_await _guestProof();
    const AuthSessionResult result = co_await _client.loginAccount(trimEcmaWhiteSpace(login), password, guest);
    // The stored session is what later getProfile() calls see; the profile returned here is not
    // needed, as the caller gets the server's result.
    co_await _persistSession(result);
    co_return result;
}

QCoro::Task<QString> UserProfileService::resendConfirmation(QString email)
{
    co_return co_await _client.resendConfirmation(trimEcmaWhiteSpace(email));
}

QCoro::Task<UserProfile> UserProfileService::_persistSession(AuthSessionResult result)
{
    // The local client id keeps its own row and is not overwritten by the user id, so the same
    // guest id is there again after a logout.
    co_await _write(modeKey, QStringLiteral("registered"));
    co_await _write(displayNameKey, result.user.username);
    co_await _write(emailKey, result.user.email);
    co_await _write(sessionTokenKey, result.sessionToken);
    co_await _write(userIdKey, result.user.userId);
    co_await _write(verifiedKey, result.user.emailVerified ? QStringLiteral("1") : QStringLiteral("0"));
    // The values follow the field order of UserProfile. Several fields share a type, so reordering
    // them there could swap values here without a compile error.
    co_return UserProfile{result.user.userId, AccountMode::registered, result.user.username, result.user.email,
                          result.sessionToken, result.user.emailVerified};
}

QCoro::Task<void> UserProfileService::logout()
{
    const std::optional<QString> token = co_await _read(sessionTokenKey);
    // The server is told while the token is still at hand. If that call throws, the deletes below
    // do not run and the session stays stored.
    if (token && !token->isEmpty())
        co_await _client.logoutAccount(*token);
    co_await _delete(sessionTokenKey);
    // The name, e-mail and user id stay stored. Without registered mode, rankingName() ignores the
    // name and getProfile() the user id.
    co_await _delete(modeKey);
    co_await _delete(verifiedKey);
}

} // namespace kestrune
