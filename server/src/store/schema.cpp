#include "store/schema.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace kestrune::server {

namespace {

// Migration n takes a file of number n - 1 to number n. Append new ones; never change one that
// has shipped, and never drop a table or column that holds data worth keeping: copy it over.
const char* const migrations[] = {
    // 1: the tables as the versions before numbering made them. Each is created only when it is
    // missing, so a file of any of those versions keeps its rows and gains what it lacks (guest
    // secrets came last, as a table of their own). login_failures, of the first versions, kept
    // the typed login text, which may be a mistyped password: it goes, with its rows, on purpose.
    "CREATE TABLE IF NOT EXISTS ranking_entries ("
    " episode_key TEXT NOT NULL, client_id TEXT NOT NULL, display_name TEXT NOT NULL,"
    " score REAL NOT NULL, attempts INTEGER NOT NULL, is_guest INTEGER NOT NULL,"
    " episode_title TEXT NOT NULL, submitted_seq INTEGER NOT NULL,"
    " PRIMARY KEY (episode_key, client_id));"
    "CREATE INDEX IF NOT EXISTS ranking_board ON ranking_entries (episode_key, score DESC, submitted_seq);"
    "CREATE TABLE IF NOT EXISTS ranking_sequence (id INTEGER PRIMARY KEY AUTOINCREMENT);"
    "CREATE TABLE IF NOT EXISTS guest_secrets (client_id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS accounts (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
    " username TEXT NOT NULL, username_key TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);"
    "DROP TABLE IF EXISTS login_failures;"
    "CREATE TABLE IF NOT EXISTS failed_logins (subject TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS failed_logins_by_subject ON failed_logins (subject, at);"
    "CREATE INDEX IF NOT EXISTS failed_logins_by_time ON failed_logins (at);",
};
static_assert(std::size(migrations) == schemaVersion, "one migration per schema number");

// BEGIN IMMEDIATE: a second server opening the same file waits instead of migrating it too.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(SQLite::Database& db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }
    ~ImmediateTransaction()
    {
        if (!_done) {
            try {
                _db.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }
    void commit()
    {
        _db.exec("COMMIT");
        _done = true;
    }

private:
    SQLite::Database& _db;
    bool _done = false;
};

} // namespace

int storedSchemaVersion(SQLite::Database& db)
{
    return db.execAndGet("PRAGMA user_version").getInt();
}

void migrate(SQLite::Database& db)
{
    for (;;) {
        ImmediateTransaction tx(db);
        const int version = storedSchemaVersion(db);
        if (version > schemaVersion)
            throw std::runtime_error("the database file has schema " + std::to_string(version) + ", newer than this server's " +
                                     std::to_string(schemaVersion) + "; it was left as it is");
        if (version == schemaVersion)
            return;
        db.exec(migrations[version]);
        db.exec("PRAGMA user_version = " + std::to_string(version + 1));
        tx.commit();
    }
}

} // namespace kestrune::server
