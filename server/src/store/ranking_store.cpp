#include "store/ranking_store.h"

#include "base/problem.h"
#include "base/text.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace kestrune::server {

bool validEpisodeKey(const std::string& key)
{
    return characters(key) >= 1 && characters(key) <= 200;
}

bool validClientSecret(const std::string& secret)
{
    return characters(secret) >= 16 && characters(secret) <= 256;
}

namespace {

// The stored form of a guest's secret: BLAKE2b-256 of the secret, bound to its client id (so one
// secret used under two ids is not seen as one), in hex. Not a password hash such as Argon2id
// (crypto_pwhash_str): that costs tens of milliseconds and tens of megabytes on purpose, to slow
// down guessing a password a person chose, and it would run on every ranking submission. The
// secret is a random text an installation made, not a person's choice: with 16 or more random
// characters there is nothing to guess, and a fast hash keeps a leaked database from handing it
// out just as well.
std::string secretHash(const std::string& clientId, const std::string& secret)
{
    static constexpr char domain[] = "kestrune guest client secret v1";
    crypto_generichash_state state;
    unsigned char digest[32];
    const std::uint64_t idLength = clientId.size();
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(idLength >> (8 * i));
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(domain), sizeof domain);
    crypto_generichash_update(&state, lengthBytes, sizeof lengthBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(clientId.data()), clientId.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Compared in constant time, so that the time of a refusal tells nothing of how much matched.
bool sameHash(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> storedSecretHash(SQLite::Database& db, const std::string& clientId)
{
    SQLite::Statement q(db, "SELECT secret_hash FROM guest_secrets WHERE client_id = ?");
    q.bind(1, clientId);
    if (!q.executeStep())
        return std::nullopt;
    return q.getColumn(0).getString();
}

void check(const RankingSubmit& s)
{
    if (!validEpisodeKey(s.episodeKey))
        throw Problem::field("episode_key", episodeKeyRule);
    if (s.entry.clientId.empty() || characters(s.entry.clientId) > 100)
        throw Problem::field("client_id", "The client id must have 1 to 100 characters.");
    if (characters(s.entry.displayName) < 1 || characters(s.entry.displayName) > 40)
        throw Problem::field("display_name", "The display name must have 1 to 40 characters.");
    if (!std::isfinite(s.entry.score) || s.entry.score < 0 || s.entry.score > 100)
        throw Problem::field("score", "The score must be a number from 0 to 100.");
    if (s.entry.attempts < 0)
        throw Problem::field("attempts", "The number of attempts cannot be negative.");
    if (characters(s.episodeTitle) > 300)
        throw Problem::field("episode_title", "The episode title must have at most 300 characters.");
    // An account's submission proves itself by its session; a secret it carries is not read.
    if (s.asGuest && s.clientSecret && !validClientSecret(*s.clientSecret))
        throw Problem::field("client_secret", clientSecretRule);
}

// A row from the first five columns: client_id, display_name, score, attempts, is_guest.
RankingRow rowFrom(SQLite::Statement& q)
{
    return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(), q.getColumn(3).getInt64(),
            q.getColumn(4).getInt() != 0};
}

} // namespace

RankingStore::RankingStore(SQLite::Database& db, std::mutex& lock) : _db(db), _lock(lock)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    std::lock_guard guard(_lock);
    // Each statement creates only what is missing, so a file made by an earlier version opens as
    // it is: guest secrets came later, as a table of their own, and ranking_entries is unchanged.
    _db.exec("CREATE TABLE IF NOT EXISTS ranking_entries ("
             " episode_key TEXT NOT NULL, client_id TEXT NOT NULL, display_name TEXT NOT NULL,"
             " score REAL NOT NULL, attempts INTEGER NOT NULL, is_guest INTEGER NOT NULL,"
             " episode_title TEXT NOT NULL, submitted_seq INTEGER NOT NULL,"
             " PRIMARY KEY (episode_key, client_id));"
             "CREATE INDEX IF NOT EXISTS ranking_board ON ranking_entries (episode_key, score DESC, submitted_seq);"
             "CREATE TABLE IF NOT EXISTS ranking_sequence (id INTEGER PRIMARY KEY AUTOINCREMENT);"
             "CREATE TABLE IF NOT EXISTS guest_secrets (client_id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL);");
}

void RankingStore::submit(const RankingSubmit& s)
{
    check(s);
    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    if (s.asGuest) {
        const std::optional<std::string> stored = storedSecretHash(_db, s.entry.clientId);
        if (stored && !s.clientSecret)
            throw Problem(ProblemKind::forbidden, secretMissingDetail);
        if (stored && !sameHash(*stored, secretHash(s.entry.clientId, *s.clientSecret)))
            throw Problem(ProblemKind::forbidden, secretWrongDetail);
        if (!stored && s.clientSecret) {
            SQLite::Statement claim(_db, "INSERT INTO guest_secrets (client_id, secret_hash) VALUES (?, ?)");
            claim.bind(1, s.entry.clientId);
            claim.bind(2, secretHash(s.entry.clientId, *s.clientSecret));
            claim.exec();
        }
    }
    // A global sequence orders submissions exactly, even within one clock tick.
    _db.exec("INSERT INTO ranking_sequence DEFAULT VALUES;");
    const long long seq = _db.getLastInsertRowid();
    SQLite::Statement upsert(_db,
                             "INSERT INTO ranking_entries (episode_key, client_id, display_name, score, attempts, is_guest,"
                             " episode_title, submitted_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                             " ON CONFLICT (episode_key, client_id) DO UPDATE SET display_name = excluded.display_name,"
                             " score = excluded.score, attempts = excluded.attempts, is_guest = excluded.is_guest,"
                             " episode_title = excluded.episode_title, submitted_seq = excluded.submitted_seq");
    upsert.bind(1, s.episodeKey);
    upsert.bind(2, s.entry.clientId);
    upsert.bind(3, s.entry.displayName);
    upsert.bind(4, s.entry.score);
    upsert.bind(5, static_cast<int64_t>(s.entry.attempts));
    upsert.bind(6, s.entry.isGuest ? 1 : 0);
    upsert.bind(7, s.episodeTitle);
    upsert.bind(8, static_cast<int64_t>(seq));
    upsert.exec();
    tx.commit();
}

size_t RankingStore::moveGuestEntries(const std::string& guestId, const std::string& clientSecret, const std::string& accountId,
                                      const std::string& displayName)
{
    if (guestId.empty() || guestId == accountId || !validClientSecret(clientSecret))
        return 0;
    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    const std::optional<std::string> stored = storedSecretHash(_db, guestId);
    if (stored && !sameHash(*stored, secretHash(guestId, clientSecret)))
        return 0;
    SQLite::Statement count(_db, "SELECT COUNT(*) FROM ranking_entries WHERE client_id = ?");
    count.bind(1, guestId);
    count.executeStep();
    const size_t moved = size_t(count.getColumn(0).getInt64());
    // Per episode: a new entry for the account, or the guest's score where it beats the
    // account's (with its attempts, title and place in the order of equal scores).
    SQLite::Statement merge(_db,
                            "INSERT INTO ranking_entries (episode_key, client_id, display_name, score, attempts, is_guest,"
                            " episode_title, submitted_seq)"
                            " SELECT episode_key, ?, ?, score, attempts, 0, episode_title, submitted_seq FROM ranking_entries"
                            " WHERE client_id = ?"
                            " ON CONFLICT (episode_key, client_id) DO UPDATE SET score = excluded.score, attempts = excluded.attempts,"
                            " episode_title = excluded.episode_title, submitted_seq = excluded.submitted_seq"
                            " WHERE excluded.score > ranking_entries.score");
    merge.bind(1, accountId);
    merge.bind(2, displayName);
    merge.bind(3, guestId);
    merge.exec();
    for (const char* sql : {"DELETE FROM ranking_entries WHERE client_id = ?", "DELETE FROM guest_secrets WHERE client_id = ?"}) {
        SQLite::Statement remove(_db, sql);
        remove.bind(1, guestId);
        remove.exec();
    }
    tx.commit();
    return moved;
}

std::vector<RankingRow> RankingStore::board(const std::string& episodeKey, int limit)
{
    std::lock_guard guard(_lock);
    SQLite::Statement query(_db,
                            "SELECT client_id, display_name, score, attempts, is_guest FROM ranking_entries"
                            " WHERE episode_key = ? ORDER BY score DESC, submitted_seq ASC LIMIT ?");
    query.bind(1, episodeKey);
    query.bind(2, limit);
    std::vector<RankingRow> rows;
    while (query.executeStep())
        rows.push_back(rowFrom(query));
    return rows;
}

std::optional<RankedRow> RankingStore::standing(const std::string& episodeKey, const std::string& clientId)
{
    std::lock_guard guard(_lock);
    SQLite::Statement own(_db,
                          "SELECT client_id, display_name, score, attempts, is_guest, submitted_seq FROM ranking_entries"
                          " WHERE episode_key = ? AND client_id = ?");
    own.bind(1, episodeKey);
    own.bind(2, clientId);
    if (!own.executeStep())
        return std::nullopt;
    RankedRow ranked;
    ranked.row = rowFrom(own);
    const long long seq = own.getColumn(5).getInt64();
    // Ahead of it: every better score, and equal scores submitted earlier (the board's order).
    SQLite::Statement ahead(_db,
                            "SELECT COUNT(*) FROM ranking_entries WHERE episode_key = ?"
                            " AND (score > ? OR (score = ? AND submitted_seq < ?))");
    ahead.bind(1, episodeKey);
    ahead.bind(2, ranked.row.score);
    ahead.bind(3, ranked.row.score);
    ahead.bind(4, static_cast<int64_t>(seq));
    ahead.executeStep();
    ranked.place = ahead.getColumn(0).getInt64() + 1;
    return ranked;
}

} // namespace kestrune::server
