#include "store/postgres_account_store.h"

namespace kestrune::server {

namespace {

Account accountFrom(const pqxx::row& row)
{
    return Account{row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>(), true};
}

void insertSession(pqxx::work& tx, const StoredSession& session)
{
    tx.exec_params("INSERT INTO sessions (token_hash, user_id, expires_at) VALUES ($1, $2, $3)", session.tokenHash, session.userId,
                   static_cast<long long>(session.expiresAt));
}

// Which of the account's keys another account has, if any: the e-mail first.
std::optional<AccountStore::Added> takenKey(pqxx::work& tx, const NewAccount& a)
{
    if (!tx.exec_params("SELECT 1 FROM accounts WHERE email_key = $1", PostgresDatabase::text(a.emailKey)).empty())
        return AccountStore::Added::emailTaken;
    if (!tx.exec_params("SELECT 1 FROM accounts WHERE username_key = $1", PostgresDatabase::text(a.usernameKey)).empty())
        return AccountStore::Added::usernameTaken;
    return std::nullopt;
}

} // namespace

PostgresAccountStore::PostgresAccountStore(PostgresDatabase& db) : _db(db) {}

AccountStore::Added PostgresAccountStore::addAccount(const NewAccount& a, const StoredSession& firstSession)
{
    Added added = Added::added;
    _db.transact([&](pqxx::work& tx) {
        added = Added::added;
        if (const auto taken = takenKey(tx, a)) {
            added = *taken;
            return;
        }
        // Another server may add an account of the same e-mail or username meanwhile: the
        // unique keys let one of them in, and this insert waits for the other's end and then
        // adds nothing.
        const pqxx::result inserted = tx.exec_params(
            "INSERT INTO accounts (user_id, email, email_key, username, username_key, password_hash, created_at)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING RETURNING user_id",
            a.account.userId, PostgresDatabase::text(a.account.email), a.emailKey, PostgresDatabase::text(a.account.username), a.usernameKey,
            a.passwordHash,
            static_cast<long long>(a.createdAt));
        if (inserted.empty()) {
            // Each statement sees what was committed before it began: now the other account.
            const auto taken = takenKey(tx, a);
            if (!taken)
                throw pqxx::serialization_failure("an account with the same keys came and went");
            added = *taken;
            return;
        }
        insertSession(tx, firstSession);
    });
    return added;
}

std::optional<LoginRecord> PostgresAccountStore::findForLogin(const std::string& key)
{
    std::optional<LoginRecord> found;
    _db.transact([&](pqxx::work& tx) {
        // Both keys are lower case; an e-mail key never equals a username key (it has an @),
        // so at most one row answers.
        const pqxx::result r = tx.exec_params(
            "SELECT user_id, email, username, password_hash FROM accounts WHERE email_key = $1 OR username_key = $1 LIMIT 1",
            PostgresDatabase::text(key));
        found = r.empty() ? std::nullopt : std::optional<LoginRecord>(LoginRecord{accountFrom(r[0]), r[0][3].as<std::string>()});
    });
    return found;
}

bool PostgresAccountStore::hasAccount(const std::string& userId)
{
    bool has = false;
    _db.transact([&](pqxx::work& tx) { has = !tx.exec_params("SELECT 1 FROM accounts WHERE user_id = $1", PostgresDatabase::text(userId)).empty(); });
    return has;
}

void PostgresAccountStore::addSession(const StoredSession& session)
{
    _db.transact([&](pqxx::work& tx) { insertSession(tx, session); });
}

std::optional<Account> PostgresAccountStore::accountForSession(const std::string& tokenHash, std::int64_t now)
{
    std::optional<Account> account;
    _db.transact([&](pqxx::work& tx) {
        const pqxx::result r = tx.exec_params("SELECT a.user_id, a.email, a.username FROM sessions s JOIN accounts a ON a.user_id = s.user_id"
                                              " WHERE s.token_hash = $1 AND s.revoked = 0 AND s.expires_at > $2",
                                              tokenHash, static_cast<long long>(now));
        account = r.empty() ? std::nullopt : std::optional<Account>(accountFrom(r[0]));
    });
    return account;
}

void PostgresAccountStore::revokeSession(const std::string& tokenHash)
{
    _db.transact([&](pqxx::work& tx) { tx.exec_params("UPDATE sessions SET revoked = 1 WHERE token_hash = $1", tokenHash); });
}

void PostgresAccountStore::pruneSessions(const std::string& userId, std::int64_t now, size_t keep)
{
    _db.transact([&](pqxx::work& tx) {
        tx.exec_params("DELETE FROM sessions WHERE revoked <> 0 OR expires_at <= $1", static_cast<long long>(now));
        tx.exec_params("DELETE FROM sessions WHERE user_id = $1 AND token_hash NOT IN (SELECT token_hash FROM sessions"
                       " WHERE user_id = $1 ORDER BY expires_at DESC, token_hash DESC LIMIT $2)",
                       PostgresDatabase::text(userId), static_cast<long long>(keep));
    });
}

void PostgresAccountStore::forgetFailedLoginsBefore(std::int64_t windowStart)
{
    _db.transact([&](pqxx::work& tx) { tx.exec_params("DELETE FROM failed_logins WHERE at <= $1", static_cast<long long>(windowStart)); });
}

int PostgresAccountStore::failedLogins(const std::string& subject, std::int64_t windowStart)
{
    int count = 0;
    _db.transact([&](pqxx::work& tx) {
        count = int(tx.exec_params1("SELECT COUNT(*) FROM failed_logins WHERE subject = $1 AND at > $2", subject,
                                    static_cast<long long>(windowStart))[0]
                        .as<long long>());
    });
    return count;
}

std::optional<std::int64_t> PostgresAccountStore::noteFailedLogin(const std::string& subject, std::int64_t now, std::int64_t windowStart,
                                                                  int limit)
{
    std::optional<std::int64_t> id;
    _db.transact([&](pqxx::work& tx) {
        id.reset();
        // Attempts at one subject through any server count one after the other, so that
        // parallel ones cannot all slip under the limit.
        PostgresDatabase::lockKey(tx, "failed login:" + subject);
        tx.exec_params("DELETE FROM failed_logins WHERE at <= $1", static_cast<long long>(windowStart));
        const auto failures = tx.exec_params1("SELECT COUNT(*) FROM failed_logins WHERE subject = $1", subject)[0].as<long long>();
        if (failures >= limit)
            return;
        id = tx.exec_params1("INSERT INTO failed_logins (subject, at) VALUES ($1, $2) RETURNING id", subject, static_cast<long long>(now))[0]
                 .as<long long>();
    });
    return id;
}

void PostgresAccountStore::forgetFailedLogin(std::int64_t id)
{
    _db.transact([&](pqxx::work& tx) { tx.exec_params("DELETE FROM failed_logins WHERE id = $1", static_cast<long long>(id)); });
}

} // namespace kestrune::server
