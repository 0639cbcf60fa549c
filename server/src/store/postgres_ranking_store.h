#pragma once

#include "store/postgres_database.h"
#include "store/ranking_store.h"

namespace kestrune::server {

// RankingStore in a PostgreSQL database that several servers share, in the same order as the
// SQLite file's: best score first, then the submission that took its number first.
class PostgresRankingStore : public RankingStore {
public:
    explicit PostgresRankingStore(PostgresDatabase& db);

    void transaction(const std::function<void(Transaction&)>& work) override;
    std::vector<RankingRow> board(const std::string& episodeKey, int limit) override;
    std::optional<RankedRow> standing(const std::string& episodeKey, const std::string& clientId) override;

private:
    PostgresDatabase& _db;
};

} // namespace kestrune::server
