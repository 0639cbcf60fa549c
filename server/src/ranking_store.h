#pragma once

#include <SQLiteCpp/Database.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

struct RankingRow {
    std::string clientId;
    std::string displayName;
    double score = 0;
    long long attempts = 0;
    bool isGuest = true;
};

struct RankedRow {
    long long place = 0;
    RankingRow row;
};

struct RankingSubmit {
    std::string episodeKey;
    std::string episodeTitle;
    RankingRow entry;
};

// Every episode key has 1 to 200 characters; this is the message for one that does not.
inline constexpr const char* episodeKeyRule = "The episode key must have 1 to 200 characters.";
bool validEpisodeKey(const std::string& key);

// One leaderboard per episode key, one entry per client id (the latest submission wins).
// One connection, used by one request at a time.
class RankingStore {
public:
    explicit RankingStore(SQLite::Database& db, std::mutex& lock);
    // Throws an invalidFields Problem naming the first field that breaks its rule.
    void submit(const RankingSubmit& submission);
    // Best score first; among equal scores the earlier submission first.
    std::vector<RankingRow> board(const std::string& episodeKey, int limit = 100);
    // The client's entry and its place on the board counted from 1, in the board's order.
    std::optional<RankedRow> standing(const std::string& episodeKey, const std::string& clientId);

private:
    SQLite::Database& _db;
    std::mutex& _lock;
};

} // namespace kestrune::server
