#pragma once

#include "store/account_store.h"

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

// Accounts with Argon2id password hashes, bearer sessions stored as hashes that expire after
// 30 days, and a limit on failed logins: per account whichever name or e-mail was typed, and
// per login text that names no account. A failure is kept as a keyed hash of what it counts
// against, never the typed text, and only for the window it counts in.
class Accounts {
public:
    static constexpr std::int64_t sessionLifetimeSeconds = 30LL * 24 * 3600;
    static constexpr int failedLoginLimit = 10;
    static constexpr std::int64_t failedLoginWindowSeconds = 15 * 60;
    static constexpr size_t longestLogin = 254; // the longest e-mail address

    // recordKey: 32 secret bytes keying the hashes of failed logins. ranking takes over the
    // entries of a guest a learner brings along.
    Accounts(AccountStore& store, Ranking& ranking, std::function<std::int64_t()> nowSeconds, std::string recordKey);

    // E-mail and username as typed: surrounding spaces are dropped. Throws Problem:
    // invalidFields naming the field for a bad value (the guest's secret first), conflict for a
    // taken e-mail or username.
    SignIn registerAccount(const std::string& email, const std::string& username, const std::string& password,
                           const GuestProof& guest = {});
    // The login (username or e-mail) as typed. Throws Problem: invalidFields for a bad guest
    // secret or a login over the longest, unauthenticated for a wrong login or password,
    // tooManyAttempts while the login is locked. Unknown logins cost the same password check as
    // known ones.
    SignIn login(const std::string& login, const std::string& password, const GuestProof& guest = {});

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
};

} // namespace kestrune::server
