/*
 * Keeps the leaderboards in SQLite and ranks the entries. The database and its mutex come from
 * outside, and each store method holds that mutex for its whole database work. submit validates,
 * draws a sequence number and writes the entry in one transaction; board and standing both order
 * by score and then by that number, so a place from standing agrees with the row's position on the
 * board.
 */
#include "ranking_store.h"

#include "problem.h"
#include "text.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cmath>

namespace kestrune::server {

bool validEpisodeKey(const std::string& key)
{
    // The submit check and the read route share this test, so both accept the same keys.
    return characters(key) >= 1 && characters(key) <= 200;
}

namespace {

// Stops at the first broken rule, so the order of the tests decides which field a client hears
// about when several are wrong.
void check(const RankingSubmit& s)
{
    if (!validEpisodeKey(s.episodeKey))
        throw Problem::field("episode_key", episodeKeyRule);
    if (s.entry.clientId.empty() || characters(s.entry.clientId) > 100)
        throw Problem::field("client_id", "The client id must have 1 to 100 characters.");
    if (characters(s.entry.displayName) < 1 || characters(s.entry.displayName) > 40)
        throw Problem::field("display_name", "The display name must have 1 to 40 characters.");
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // pass as a score.
    if (!std::isfinite(s.entry.score) || s.entry.score < 0 || s.entry.score > 100)
        throw Problem::field("score", "The score must be a number from 0 to 100.");
    if (s.entry.attempts < 0)
        throw Problem::field("attempts", "The number of attempts cannot be negative.");
    // There is no lower bound: an empty title is accepted and stored as empty text.
    if (characters(s.episodeTitle) > 300)
        throw Problem::field("episode_title", "The episode title must have at most 300 characters.");
}

// A row from the first five columns: client_id, display_name, score, attempts, is_guest.
RankingRow rowFrom(SQLite::Statement& q)
{
    // Both SELECTs must keep these five columns first and in this order; standing adds
    // submitted_seq after them as column 5.
    return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(), q.getColumn(3).getInt64(),
            q.getColumn(4).getInt() != 0};
}

} // namespace

RankingStore::RankingStore(SQLite::Database& db, std::mutex& lock) : _db(db), _lock(lock)
{
    std::lock_guard guard(_lock);
    // The ON CONFLICT clause in submit depends on this primary key. The index follows the board's
    // order, so reading a board needs no separate sort. AUTOINCREMENT keeps sequence numbers from
    // being reused, even after rows are deleted.
    _db.exec("CREATE TABLE IF NOT EXISTS ranking_entries ("
             " episode_key TEXT NOT NULL, client_id TEXT NOT NULL, display_name TEXT NOT NULL,"
             " score REAL NOT NULL, attempts INTEGER NOT NULL, is_guest INTEGER NOT NULL,"
             " episode_title TEXT NOT NULL, submitted_seq INTEGER NOT NULL,"
             " PRIMARY KEY (episode_key, client_id));"
             "CREATE INDEX IF NOT EXISTS ranking_board ON ranking_entries (episode_key, score DESC, submitted_seq);"
             "CREATE TABLE IF NOT EXISTS ranking_sequence (id INTEGER PRIMARY KEY AUTOINCREMENT);");
}

void RankingStore::submit(const RankingSubmit& s)
{
    // Checking comes before the lock, so a refused submission neither waits for the database nor
    // uses up a sequence number.
    check(s);
    std::lock_guard guard(_lock);
    // If anything throws before commit, the destructor rolls back, and neither the sequence row
    // nor the entry remains.
    SQLite::Transaction tx(_db);
    // A global sequence orders submissions exactly, even within one clock tick.
    _db.exec("INSERT INTO ranking_sequence DEFAULT VALUES;");
    // Must be read before the upsert, whose own insert would change the last row id.
    const long long seq = _db.getLastInsertRowid();
    // The latest submission replaces the stored one even when it is worse: 90 followed by 70
    // leaves 70. It also takes the new sequence number, so a repeated score falls behind equal
    // scores sent in between.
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
    // One lock spans both queries, so no submission can slip in between reading the entry and
    // counting those ahead of it.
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
    // With scores 90 (sequence 4), 80 (sequence 2) and 80 (sequence 7), the last entry has one
    // better score and one earlier equal score ahead: the count is 2 and its place 3.
    ahead.bind(1, episodeKey);
    ahead.bind(2, ranked.row.score);
    ahead.bind(3, ranked.row.score);
    ahead.bind(4, static_cast<int64_t>(seq));
    ahead.executeStep();
    ranked.place = ahead.getColumn(0).getInt64() + 1;
    return ranked;
}

} // namespace kestrune::server
