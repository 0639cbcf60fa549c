/*
 * Keeps the ranking boards of episodes and the secrets of guest ids in PostgreSQL. transaction()
 * wraps a database transaction in a PostgresTransaction, through which the caller checks secrets
 * and writes entries as one unit. board() and standing() read in transactions of their own and
 * share one order: higher score first, then the lower submitted_seq. Since a conflict can make the
 * database run the work again, results are reset at the start of each run.
 */
#include "store/postgres_ranking_store.h"

#include <set>

namespace kestrune::server {

namespace {

// A row from the first five columns: client_id, display_name, score, attempts, is_guest.
RankingRow rowFrom(const pqxx::row& r)
{
    return {r[0].as<std::string>(), r[1].as<std::string>(), r[2].as<double>(), r[3].as<long long>(), r[4].as<int>() != 0};
}

// A client id's secret and entries change only under its lock: a check of the secret and the
// writes it allows see no other server's claim or move in between.
class PostgresTransaction : public RankingStore::Transaction {
public:
    explicit PostgresTransaction(pqxx::work& tx) : _tx(tx) {}

    std::optional<std::string> secretHash(const std::string& clientId) override
    {
        // Locked before reading, and held until the transaction ends, so the answer still holds
        // when the caller goes on to claim() or put().
        lock(clientId);
        const pqxx::result r = _tx.exec_params("SELECT secret_hash FROM guest_secrets WHERE client_id = $1", clientId);
        if (r.empty())
            return std::nullopt;
        return r[0][0].as<std::string>();
    }

    void claim(const std::string& clientId, const std::string& secretHash) override
    {
        lock(clientId);
        _tx.exec_params("INSERT INTO guest_secrets (client_id, secret_hash) VALUES ($1, $2)", clientId, secretHash);
    }

    // Replaces the client's entry for the episode whatever its old score; whether a result
    // deserves keeping is for the caller to decide. The new sequence number also puts a repeated
    // equal score behind others that already had it.
    void put(const BoardEntry& e) override
    {
        // The sequence orders submissions of every server exactly, even within one clock tick.
        _tx.exec_params("INSERT INTO ranking_entries (episode_key, client_id, display_name, score, attempts, is_guest,"
                        " episode_title, submitted_seq) VALUES ($1, $2, $3, $4, $5, $6, $7, nextval('ranking_sequence'))"
                        " ON CONFLICT (episode_key, client_id) DO UPDATE SET display_name = excluded.display_name,"
                        " score = excluded.score, attempts = excluded.attempts, is_guest = excluded.is_guest,"
                        " episode_title = excluded.episode_title, submitted_seq = excluded.submitted_seq",
                        PostgresDatabase::text(e.episodeKey), PostgresDatabase::text(e.row.clientId),
                        PostgresDatabase::text(e.row.displayName), e.row.score, static_cast<long long>(e.row.attempts), e.row.isGuest ? 1 : 0,
                        PostgresDatabase::text(e.episodeTitle));
    }

    size_t moveEntries(const std::string& from, const std::string& to, const std::string& displayName) override
    {
        // Both in one order, whoever asks, so that two moves wait for each other, not deadlock.
        for (const std::string& id : std::set<std::string>{from, to})
            lock(id);
        // Counted before the rows are deleted, and includes entries that lose to a better one of
        // the target.
        const auto moved = _tx.exec_params1("SELECT COUNT(*) FROM ranking_entries WHERE client_id = $1", from)[0].as<long long>();
        // Where both ids have an entry for an episode, the higher score stays. With 80 moving onto
        // 70, the target takes the 80 with its attempts and sequence number; with 70 onto 70 it
        // keeps its own. The sequence number moves along, so an entry keeps its place among equal
        // scores.
        _tx.exec_params("INSERT INTO ranking_entries (episode_key, client_id, display_name, score, attempts, is_guest,"
                        " episode_title, submitted_seq)"
                        " SELECT episode_key, $1, $2, score, attempts, 0, episode_title, submitted_seq FROM ranking_entries"
                        " WHERE client_id = $3"
                        " ON CONFLICT (episode_key, client_id) DO UPDATE SET score = excluded.score, attempts = excluded.attempts,"
                        " episode_title = excluded.episode_title, submitted_seq = excluded.submitted_seq"
                        " WHERE excluded.score > ranking_entries.score",
                        to, displayName, from);
        // Has to follow the copy, which reads these rows. Entries that lost the comparison go too,
        // and without its secret the old id counts as unclaimed again.
        _tx.exec_params("DELETE FROM ranking_entries WHERE client_id = $1", from);
        _tx.exec_params("DELETE FROM guest_secrets WHERE client_id = $1", from);
        return size_t(moved);
    }

private:
    void lock(const std::string& clientId)
    {
        // insert() reports true only the first time, so repeated calls for one id cost a single
        // round trip. text() refuses a NUL before the id reaches a statement.
        if (_locked.insert(PostgresDatabase::text(clientId)).second)
            PostgresDatabase::lockKey(_tx, "ranking client:" + clientId);
    }

    pqxx::work& _tx;
    std::set<std::string> _locked;
};

} // namespace

PostgresRankingStore::PostgresRankingStore(PostgresDatabase& db) : _db(db) {}

void PostgresRankingStore::transaction(const std::function<void(Transaction&)>& work)
{
    _db.transact([&](pqxx::work& tx) {
        // Made anew for each run: a rolled-back transaction has lost its locks, so the set of
        // locked ids has to start empty too.
        PostgresTransaction access(tx);
        work(access);
    });
}

std::vector<RankingRow> PostgresRankingStore::board(const std::string& episodeKey, int limit)
{
    std::vector<RankingRow> rows;
    _db.transact([&](pqxx::work& tx) {
        rows.clear();
        for (const pqxx::row& r : tx.exec_params("SELECT client_id, display_name, score, attempts, is_guest FROM ranking_entries"
                                                 " WHERE episode_key = $1 ORDER BY score DESC, submitted_seq ASC LIMIT $2",
                                                 PostgresDatabase::text(episodeKey), limit))
            rows.push_back(rowFrom(r));
    });
    return rows;
}

std::optional<RankedRow> PostgresRankingStore::standing(const std::string& episodeKey, const std::string& clientId)
{
    std::optional<RankedRow> ranked;
    _db.transact([&](pqxx::work& tx) {
        ranked.reset();
        // One statement: the entry and its place from the same snapshot. Ahead of it: every
        // better score, and equal scores submitted earlier (the board's order).
        const pqxx::result r = tx.exec_params(
            "SELECT e.client_id, e.display_name, e.score, e.attempts, e.is_guest,"
            " (SELECT COUNT(*) FROM ranking_entries o WHERE o.episode_key = e.episode_key"
            "  AND (o.score > e.score OR (o.score = e.score AND o.submitted_seq < e.submitted_seq)))"
            " FROM ranking_entries e WHERE e.episode_key = $1 AND e.client_id = $2",
            PostgresDatabase::text(episodeKey), PostgresDatabase::text(clientId));
        if (r.empty())
            return;
        // Places start at 1 and ties do not share one. With 90, then 80 at sequence 5 and 80 at
        // sequence 9, the last has two entries ahead and stands third.
        ranked = RankedRow{r[0][5].as<long long>() + 1, rowFrom(r[0])};
    });
    return ranked;
}

} // namespace kestrune::server
