#pragma once

#include <cstddef>
#include <functional>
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

// An entry on the board of one episode key.
struct BoardEntry {
    std::string episodeKey;
    std::string episodeTitle;
    RankingRow row;
};

// Keeps one leaderboard per episode key, one entry per client id, and the hashes of the secrets
// guest client ids are claimed with; the rules are the domain's (Ranking). Calls may come from
// several threads at once.
class RankingStore {
public:
    // What may be read and written in one transaction.
    class Transaction {
    public:
        virtual ~Transaction() = default;
        // The hash a guest client id is claimed with; nothing when it is not claimed.
        virtual std::optional<std::string> secretHash(const std::string& clientId) = 0;
        virtual void claim(const std::string& clientId, const std::string& secretHash) = 0;
        // The client's entry on the board, new or in place of the one there; it counts as
        // submitted after every entry before it (ties on the board go to the earlier one).
        virtual void put(const BoardEntry& entry) = 0;
        // Moves every entry of `from` to `to`, per episode keeping the better score of the two
        // (with its attempts, title and place among equal scores; a new entry takes displayName
        // and is no guest's), and forgets `from`'s entries and claim. Returns how many entries
        // `from` had.
        virtual size_t moveEntries(const std::string& from, const std::string& to, const std::string& displayName) = 0;
    };

    virtual ~RankingStore() = default;

    // Runs `work` as one transaction: kept when it returns, undone when it throws.
    virtual void transaction(const std::function<void(Transaction&)>& work) = 0;
    // Best score first; among equal scores the earlier submission first.
    virtual std::vector<RankingRow> board(const std::string& episodeKey, int limit) = 0;
    // The client's entry and its place on the board counted from 1, in the board's order.
    virtual std::optional<RankedRow> standing(const std::string& episodeKey, const std::string& clientId) = 0;
};

} // namespace kestrune::server
