#pragma once

#include "store/ranking_store.h"
#include "store/sqlite_database.h"

namespace kestrune::server {

// RankingStore in the server's SQLite file.
class SqliteRankingStore : public RankingStore {
public:
    explicit SqliteRankingStore(SqliteDatabase& db);

    void transaction(const std::function<void(Transaction&)>& work) override;
    std::vector<RankingRow> board(const std::string& episodeKey, int limit) override;
    std::optional<RankedRow> standing(const std::string& episodeKey, const std::string& clientId) override;

private:
    SQLite::Database& _db;
    std::mutex& _lock;
};

} // namespace kestrune::server
