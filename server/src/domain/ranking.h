#pragma once

#include "store/account_store.h"
#include "store/ranking_store.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

struct RankingSubmit {
    std::string episodeKey;
    std::string episodeTitle;
    RankingRow entry;                        // displayName as typed: surrounding spaces are dropped
    std::optional<std::string> clientSecret; // a guest's secret, when the submission carries one
};

// The answers to a guest submission that does not prove its client id.
inline constexpr const char* secretMissingDetail =
    "This guest's ranking entries are protected by a client secret, and the submission carries none. "
    "Submit from the installation that made them.";
inline constexpr const char* secretWrongDetail =
    "The client secret does not match the one this guest's ranking entries are protected by. "
    "Submit from the installation that made them.";

// An entry as the board shows it to the client that asks.
struct ShownEntry {
    RankingRow row;
    bool own = false;                // the asking client's: the only one that names its client id
    std::optional<long long> place;  // for the asker's entry below the cap, its true place
};

// One leaderboard per episode key, one entry per client id (the latest submission wins).
// A registered learner's client id is their user id, and only a session of theirs writes it or
// calls an entry an account's. A guest client id is claimed by the first submission that carries
// a secret for it; from then on only submissions with that secret may write under it. Entries
// made before secrets existed stay writable without one until such a first submission.
class Ranking {
public:
    static constexpr int boardLength = 100;

    Ranking(RankingStore& store, AccountStore& accounts);

    // session: the account of the request's bearer session, if any. Throws Problem: forbidden for
    // an entry of a registered learner without their session, for an account's entry without one,
    // and for a guest's without the secret its id is claimed with; invalidFields naming the first
    // field that breaks its rule. The check, a first claim and the entry are one transaction.
    void submit(RankingSubmit submission, const std::optional<Account>& session);

    // The board of an episode key, best first. With an asking client id, that client's entry is
    // marked and, when it is below the cap, added with its place. Throws a malformed Problem for
    // an episode key that breaks its rule.
    std::vector<ShownEntry> board(const std::string& episodeKey, const std::string& askingClientId = {});

    // Throws an invalidFields Problem for a guest secret that breaks its rule.
    static void checkClientSecret(const std::optional<std::string>& secret);

    // Moves a guest's entries to an account, in one transaction: per episode the better score
    // stays, now under the account, and the guest's entries and its secret are gone. Only when
    // the secret proves the guest id: it matches the stored one, or the id has none stored yet.
    // Returns the number of the guest's entries taken over; 0 (and nothing changed) otherwise.
    // The secret has passed checkClientSecret.
    size_t moveGuestEntries(const std::string& guestId, const std::string& clientSecret, const Account& account);

private:
    RankingStore& _store;
    AccountStore& _accounts;
};

} // namespace kestrune::server
