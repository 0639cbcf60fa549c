#pragma once

#include "domain/address_limits.h"
#include "scoring/scoring_gate.h"
#include "store/account_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrune::server {

class Ranking;

struct Session {
    Account account;
    std::string token; // shown once, stored only as its SHA-256
};

// The guest a register or log-in may bring along: its client id and secret, both optional.
struct GuestProof {
    std::optional<std::string> clientId;
    std::optional<std::string> clientSecret;
};

// A learner let in, and how many ranking entries of the guest they brought their account took over.
struct SignIn {
    Session session;
    size_t rankingEntriesMoved = 0;
};

// How much the accounts take on at once, and from one address.
struct AccountLimits {
    size_t hashSlots = 2;  // password hashes at once (about 64 MiB each)
    size_t hashQueue = 8;  // waiting for one; past that: busy
    int registrationsPerHour = 20; // per client address
};

// Accounts with Argon2id password hashes, bearer sessions stored as hashes that expire after
// 30 days (at most liveSessionsPerAccount live per account, expired ones removed), and limits on
// failed logins:
// - per client address, failedLoginsPerAddress in the window: past it the address is refused
//   (tooManyAttempts) until its failures age out;
// - per account whichever name or e-mail was typed, and per login text that names no account,
//   failedLoginLimit in the window: past it every attempt is checked only after
//   lockedLoginDelay, so a stranger cannot lock the owner out, only slow each guess down.
// A failure is kept as a keyed hash of what it counts against, never the typed text, only for
// the window it counts in, and only once the password proved wrong.
class Accounts {
public:
    static constexpr std::int64_t sessionLifetimeSeconds = 30LL * 24 * 3600;
    static constexpr size_t liveSessionsPerAccount = 20;
    static constexpr int failedLoginLimit = 10;
    static constexpr int failedLoginsPerAddress = 30;
    static constexpr std::int64_t failedLoginWindowSeconds = 15 * 60;
    static constexpr std::chrono::milliseconds lockedLoginDelay{2000};
    static constexpr size_t longestLogin = 254; // the longest e-mail address

    // recordKey: 32 secret bytes keying the hashes of failed logins. ranking takes over the
    // entries of a guest a learner brings along.
    Accounts(AccountStore& store, Ranking& ranking, std::function<std::int64_t()> nowSeconds, std::string recordKey,
             AccountLimits limits = {});

    // E-mail and username as typed: surrounding spaces are dropped; address: the client's.
    // Throws Problem: invalidFields naming the field for a bad value (the guest's secret first),
    // tooManyAttempts past the address's registrations, busy when no password hash can run,
    // conflict for a taken e-mail or username (one answer for both).
    SignIn registerAccount(const std::string& email, const std::string& username, const std::string& password,
                           const GuestProof& guest = {}, const std::string& address = {});
    // The login (username or e-mail) as typed; address: the client's. Throws Problem:
    // invalidFields for a bad guest secret or a login over the longest, unauthenticated for a
    // wrong login or password, tooManyAttempts while the address is refused, busy when no
    // password hash can run. Unknown logins cost the same password check as known ones.
    SignIn login(const std::string& login, const std::string& password, const GuestProof& guest = {},
                 const std::string& address = {});

    std::optional<Account> accountForToken(const std::string& token);
    // Throws an unauthenticated Problem when the token opens no session.
    Account requireAccount(const std::string& token);
    bool hasAccount(const std::string& userId);
    // Ends the session of the token, if any.
    void logout(const std::string& token);

private:
    Session openSession(const Account& account);
    std::string failureSubject(const std::optional<Account>& account, const std::string& loginKey) const;
    size_t takeOverGuest(const GuestProof& guest, const Account& account);

    AccountStore& _store;
    Ranking& _ranking;
    std::function<std::int64_t()> _now;
    std::string _recordKey;
    ScoringGate _hashing;
    AddressLimits _failuresByAddress;
    AddressLimits _registrationsByAddress;
};

} // namespace kestrune::server
