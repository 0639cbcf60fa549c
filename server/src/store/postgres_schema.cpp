#include "store/postgres_schema.h"

#include "store/schema.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace kestrune::server {

namespace {

// Migration n takes a database of number n - 1 to number n, as schema.cpp's migration n does
// for the SQLite file. Append new ones in step with those.
const char* const migrations[] = {
    // 1: the SQLite file's tables. The submission order is a sequence instead of a table, and
    // failed sign-ins get the id that SQLite's rowid gives them.
    "CREATE TABLE ranking_entries ("
    " episode_key TEXT NOT NULL, client_id TEXT NOT NULL, display_name TEXT NOT NULL,"
    " score DOUBLE PRECISION NOT NULL, attempts BIGINT NOT NULL, is_guest INTEGER NOT NULL,"
    " episode_title TEXT NOT NULL, submitted_seq BIGINT NOT NULL,"
    " PRIMARY KEY (episode_key, client_id));"
    "CREATE INDEX ranking_board ON ranking_entries (episode_key, score DESC, submitted_seq);"
    "CREATE INDEX ranking_by_client ON ranking_entries (client_id);"
    "CREATE SEQUENCE ranking_sequence;"
    "CREATE TABLE guest_secrets (client_id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL);"
    "CREATE TABLE accounts (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
    " username TEXT NOT NULL, username_key TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, created_at BIGINT NOT NULL);"
    "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " expires_at BIGINT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE failed_logins (id BIGSERIAL PRIMARY KEY, subject TEXT NOT NULL, at BIGINT NOT NULL);"
    "CREATE INDEX failed_logins_by_subject ON failed_logins (subject, at);"
    "CREATE INDEX failed_logins_by_time ON failed_logins (at);",
};
static_assert(std::size(migrations) == schemaVersion, "one migration per schema number, as in the SQLite file");

// Held by the migrating transaction, so that servers starting together migrate one at a time.
constexpr long long migrationLock = 0x6b657374'72756e65; // "kestrune"

int versionIn(pqxx::work& tx)
{
    const pqxx::result r = tx.exec("SELECT value FROM kestrune_meta WHERE name = 'schema_version'");
    return r.empty() ? 0 : std::stoi(r[0][0].as<std::string>());
}

} // namespace

void migratePostgres(pqxx::connection& connection)
{
    for (;;) {
        pqxx::work tx(connection);
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", migrationLock);
        tx.exec("CREATE TABLE IF NOT EXISTS kestrune_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)");
        const int version = versionIn(tx);
        if (version > schemaVersion)
            throw std::runtime_error("the database has schema " + std::to_string(version) + ", newer than this server's "
                                     + std::to_string(schemaVersion) + "; it was left as it is");
        if (version == schemaVersion) {
            tx.commit();
            return;
        }
        tx.exec(migrations[version]);
        tx.exec_params("INSERT INTO kestrune_meta (name, value) VALUES ('schema_version', $1)"
                       " ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                       std::to_string(version + 1));
        tx.commit();
    }
}

} // namespace kestrune::server
