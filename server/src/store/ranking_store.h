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
    // A guest's submission (not made under the entry's account session): it must prove that it
    // comes from the installation that owns the client id, by the secret stored for that id.
    bool asGuest = true;
    std::optional<std::string> clientSecret; // the guest's secret, when the request carries one
};

// Every episode key has 1 to 200 characters; this is the message for one that does not.
inline constexpr const char* episodeKeyRule = "The episode key must have 1 to 200 characters.";
bool validEpisodeKey(const std::string& key);

// A guest's secret is a random text its installation made: 16 to 256 characters.
inline constexpr const char* clientSecretRule = "The client secret must have 16 to 256 characters.";
bool validClientSecret(const std::string& secret);

// The answers to a guest submission that does not prove its client id.
inline constexpr const char* secretMissingDetail =
    "This guest's ranking entries are protected by a client secret, and the submission carries none. "
    "Submit from the installation that made them.";
inline constexpr const char* secretWrongDetail =
    "The client secret does not match the one this guest's ranking entries are protected by. "
    "Submit from the installation that made them.";

// One leaderboard per episode key, one entry per client id (the latest submission wins).
// A guest client id is claimed by the first submission that carries a secret for it; from then on
// only submissions with that secret may write under it. Entries made before secrets existed stay
// writable without one until such a first submission.
// One connection, used by one request at a time.
class RankingStore {
public:
    explicit RankingStore(SQLite::Database& db, std::mutex& lock);
    // Throws an invalidFields Problem naming the first field that breaks its rule, and a
    // forbidden Problem for a guest submission without the secret its client id is claimed with.
    // The check, a first claim and the entry are one transaction.
    void submit(const RankingSubmit& submission);
    // Moves a guest's entries to an account, in one transaction: per episode the better score of
    // the two stays, now under the account (is_guest false; a new entry takes displayName), and
    // the guest's entries and its secret are gone. Only when the secret proves the guest id: it
    // matches the stored one, or the id has none stored yet. Returns the number of the guest's
    // entries taken over; 0 (and nothing changed) for a secret that does not match.
    size_t moveGuestEntries(const std::string& guestId, const std::string& clientSecret, const std::string& accountId,
                            const std::string& displayName);
    // Best score first; among equal scores the earlier submission first.
    std::vector<RankingRow> board(const std::string& episodeKey, int limit = 100);
    // The client's entry and its place on the board counted from 1, in the board's order.
    std::optional<RankedRow> standing(const std::string& episodeKey, const std::string& clientId);

private:
    SQLite::Database& _db;
    std::mutex& _lock;
};

} // namespace kestrune::server
