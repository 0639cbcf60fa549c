#include "store/sqlite_ranking_store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>

namespace kestrune::server {

namespace {

// A row from the first five columns: client_id, display_name, score, attempts, is_guest.
RankingRow rowFrom(SQLite::Statement& q)
{
    return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(), q.getColumn(3).getInt64(),
            q.getColumn(4).getInt() != 0};
}

class SqliteTransaction : public RankingStore::Transaction {
public:
    explicit SqliteTransaction(SQLite::Database& db) : _db(db) {}

    std::optional<std::string> secretHash(const std::string& clientId) override
    {
        SQLite::Statement q(_db, "SELECT secret_hash FROM guest_secrets WHERE client_id = ?");
        q.bind(1, clientId);
        if (!q.executeStep())
            return std::nullopt;
        return q.getColumn(0).getString();
    }

    void claim(const std::string& clientId, const std::string& secretHash) override
    {
        SQLite::Statement claim(_db, "INSERT INTO guest_secrets (client_id, secret_hash) VALUES (?, ?)");
        claim.bind(1, clientId);
        claim.bind(2, secretHash);
        claim.exec();
    }

    void put(const BoardEntry& e) override
    {
        // A global sequence orders submissions exactly, even within one clock tick.
        _db.exec("INSERT INTO ranking_sequence DEFAULT VALUES;");
        const long long seq = _db.getLastInsertRowid();
        SQLite::Statement upsert(_db,
                                 "INSERT INTO ranking_entries (episode_key, client_id, display_name, score, attempts, is_guest,"
                                 " episode_title, submitted_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                                 " ON CONFLICT (episode_key, client_id) DO UPDATE SET display_name = excluded.display_name,"
                                 " score = excluded.score, attempts = excluded.attempts, is_guest = excluded.is_guest,"
                                 " episode_title = excluded.episode_title, submitted_seq = excluded.submitted_seq");
        upsert.bind(1, e.episodeKey);
        upsert.bind(2, e.row.clientId);
        upsert.bind(3, e.row.displayName);
        upsert.bind(4, e.row.score);
        upsert.bind(5, static_cast<int64_t>(e.row.attempts));
        upsert.bind(6, e.row.isGuest ? 1 : 0);
        upsert.bind(7, e.episodeTitle);
        upsert.bind(8, static_cast<int64_t>(seq));
        upsert.exec();
    }

    size_t moveEntries(const std::string& from, const std::string& to, const std::string& displayName) override
    {
        SQLite::Statement count(_db, "SELECT COUNT(*) FROM ranking_entries WHERE client_id = ?");
        count.bind(1, from);
        count.executeStep();
        const size_t moved = size_t(count.getColumn(0).getInt64());
        SQLite::Statement merge(_db,
                                "INSERT INTO ranking_entries (episode_key, client_id, display_name, score, attempts, is_guest,"
                                " episode_title, submitted_seq)"
                                " SELECT episode_key, ?, ?, score, attempts, 0, episode_title, submitted_seq FROM ranking_entries"
                                " WHERE client_id = ?"
                                " ON CONFLICT (episode_key, client_id) DO UPDATE SET score = excluded.score, attempts = excluded.attempts,"
                                " episode_title = excluded.episode_title, submitted_seq = excluded.submitted_seq"
                                " WHERE excluded.score > ranking_entries.score");
        merge.bind(1, to);
        merge.bind(2, displayName);
        merge.bind(3, from);
        merge.exec();
        for (const char* sql : {"DELETE FROM ranking_entries WHERE client_id = ?", "DELETE FROM guest_secrets WHERE client_id = ?"}) {
            SQLite::Statement remove(_db, sql);
            remove.bind(1, from);
            remove.exec();
        }
        return moved;
    }

private:
    SQLite::Database& _db;
};

} // namespace

SqliteRankingStore::SqliteRankingStore(SqliteDatabase& db) : _db(db.connection()), _lock(db.lock()) {}

void SqliteRankingStore::transaction(const std::function<void(Transaction&)>& work)
{
    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    SqliteTransaction access(_db);
    work(access);
    tx.commit();
}

std::vector<RankingRow> SqliteRankingStore::board(const std::string& episodeKey, int limit)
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

std::optional<RankedRow> SqliteRankingStore::standing(const std::string& episodeKey, const std::string& clientId)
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
