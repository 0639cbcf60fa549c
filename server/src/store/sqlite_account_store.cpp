#include "store/sqlite_account_store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace kestrune::server {

namespace {

// Reads columns 0 to 2 by position, so a query passed here must select user_id, email and username
// first, in that order.
Account accountFrom(SQLite::Statement& q)
{
    return Account{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(), true};
}

// Takes no lock, because its callers already hold the mutex and a std::mutex must not be locked
// twice by one thread. The revoked column is left to its default of 0.
void insertSession(SQLite::Database& db, const StoredSession& session)
{
    SQLite::Statement insert(db, "INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)");
    insert.bind(1, session.tokenHash);
    insert.bind(2, session.userId);
    insert.bind(3, static_cast<int64_t>(session.expiresAt));
    insert.exec();
}

} // namespace

SqliteAccountStore::SqliteAccountStore(SqliteDatabase& db) : _db(db.connection()), _lock(db.lock()) {}

AccountStore::Added SqliteAccountStore::addAccount(const NewAccount& a, const StoredSession& firstSession)
{
    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    // The email goes first, so a sign-up with both keys taken reports emailTaken. Returning from
    // the loop rolls the transaction back.
    for (const auto& [column, value, taken] :
         {std::tuple{"email_key", a.emailKey, Added::emailTaken}, std::tuple{"username_key", a.usernameKey, Added::usernameTaken}}) {
        SQLite::Statement q(_db, std::string("SELECT 1 FROM accounts WHERE ") + column + " = ?");
        q.bind(1, value);
        if (q.executeStep())
            return taken;
    }
    SQLite::Statement insert(_db, "INSERT INTO accounts (user_id, email, email_key, username, username_key, password_hash, created_at)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, a.account.userId);
    insert.bind(2, a.account.email);
    insert.bind(3, a.emailKey);
    insert.bind(4, a.account.username);
    insert.bind(5, a.usernameKey);
    insert.bind(6, a.passwordHash);
    insert.bind(7, static_cast<int64_t>(a.createdAt));
    insert.exec();
    insertSession(_db, firstSession);
    tx.commit();
    return Added::added;
}

std::optional<LoginRecord> SqliteAccountStore::findForLogin(const std::string& key)
{
    std::lock_guard guard(_lock);
    SQLite::Statement find(_db, "SELECT user_id, email, username, password_hash FROM accounts WHERE email_key = ? OR username_key = ?");
    find.bind(1, key);
    find.bind(2, key);
    if (!find.executeStep())
        return std::nullopt;
    return LoginRecord{accountFrom(find), find.getColumn(3).getString()};
}

bool SqliteAccountStore::hasAccount(const std::string& userId)
{
    std::lock_guard guard(_lock);
    SQLite::Statement q(_db, "SELECT 1 FROM accounts WHERE user_id = ?");
    q.bind(1, userId);
    return q.executeStep();
}

void SqliteAccountStore::addSession(const StoredSession& session)
{
    std::lock_guard guard(_lock);
    insertSession(_db, session);
}

std::optional<Account> SqliteAccountStore::accountForSession(const std::string& tokenHash, std::int64_t now)
{
    std::lock_guard guard(_lock);
    // A session expiring at 1000 still passes at 999 but not at 1000. The join also yields nothing
    // when the account row is missing.
    SQLite::Statement q(_db, "SELECT a.user_id, a.email, a.username FROM sessions s JOIN accounts a ON a.user_id = s.user_id"
                             " WHERE s.token_hash = ? AND s.revoked = 0 AND s.expires_at > ?");
    q.bind(1, tokenHash);
    q.bind(2, static_cast<int64_t>(now));
    if (!q.executeStep())
        return std::nullopt;
    return accountFrom(q);
}

void SqliteAccountStore::revokeSession(const std::string& tokenHash)
{
    std::lock_guard guard(_lock);
    SQLite::Statement q(_db, "UPDATE sessions SET revoked = 1 WHERE token_hash = ?");
    q.bind(1, tokenHash);
    q.exec();
}

void SqliteAccountStore::pruneSessions(const std::string& userId, std::int64_t now, size_t keep)
{
    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    SQLite::Statement ended(_db, "DELETE FROM sessions WHERE revoked <> 0 OR expires_at <= ?");
    ended.bind(1, static_cast<int64_t>(now));
    ended.exec();
    SQLite::Statement surplus(_db, "DELETE FROM sessions WHERE user_id = ? AND token_hash NOT IN (SELECT token_hash FROM sessions"
                                   " WHERE user_id = ? ORDER BY expires_at DESC, rowid DESC LIMIT ?)");
    surplus.bind(1, userId);
    surplus.bind(2, userId);
    surplus.bind(3, static_cast<int64_t>(keep));
    surplus.exec();
    tx.commit();
}

void SqliteAccountStore::forgetFailedLoginsBefore(std::int64_t windowStart)
{
    std::lock_guard guard(_lock);
    SQLite::Statement expired(_db, "DELETE FROM failed_logins WHERE at <= ?");
    expired.bind(1, static_cast<int64_t>(windowStart));
    expired.exec();
}

int SqliteAccountStore::failedLogins(const std::string& subject, std::int64_t windowStart)
{
    std::lock_guard guard(_lock);
    SQLite::Statement q(_db, "SELECT COUNT(*) FROM failed_logins WHERE subject = ? AND at > ?");
    q.bind(1, subject);
    q.bind(2, static_cast<int64_t>(windowStart));
    q.executeStep();
    return q.getColumn(0).getInt();
}

std::optional<std::int64_t> SqliteAccountStore::noteFailedLogin(const std::string& subject, std::int64_t now, std::int64_t windowStart,
                                                                int limit)
{
    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    // Pruning comes first, for all subjects, so the count below sees only rows later than
    // windowStart.
    SQLite::Statement expired(_db, "DELETE FROM failed_logins WHERE at <= ?");
    expired.bind(1, static_cast<int64_t>(windowStart));
    expired.exec();
    SQLite::Statement failures(_db, "SELECT COUNT(*) FROM failed_logins WHERE subject = ?");
    failures.bind(1, subject);
    failures.executeStep();
    // With a limit of 5, four remaining rows let a fifth in, while five refuse. Committing here
    // keeps the pruning; a refused try adds no row, so it does not lengthen the wait.
    if (failures.getColumn(0).getInt() >= limit) {
        tx.commit();
        return std::nullopt;
    }
    SQLite::Statement note(_db, "INSERT INTO failed_logins (subject, at) VALUES (?, ?)");
    note.bind(1, subject);
    note.bind(2, static_cast<int64_t>(now));
    note.exec();
    const std::int64_t id = _db.getLastInsertRowid();
    tx.commit();
    return id;
}

void SqliteAccountStore::forgetFailedLogin(std::int64_t id)
{
    std::lock_guard guard(_lock);
    // The table declares no id column, so SQLite's implicit rowid, returned by noteFailedLogin,
    // names the row.
    SQLite::Statement takeBack(_db, "DELETE FROM failed_logins WHERE rowid = ?");
    takeBack.bind(1, static_cast<int64_t>(id));
    takeBack.exec();
}

} // namespace kestrune::server
