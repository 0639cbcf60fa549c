#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune::server {

struct Account {
    std::string userId;
    std::string email;
    std::string username;
    bool emailVerified = true; // this server sends no e-mail: accounts are active at once
};

struct Session {
    Account account;
    std::string token; // shown once, stored only as its SHA-256
};

// Accounts with Argon2id password hashes, bearer sessions stored as hashes that expire after
// 30 days, and a limit on failed logins: per account whichever name or e-mail was typed, and
// per login text that names no account. A failure is kept as a keyed hash of what it counts
// against, never the typed text, and only for the window it counts in.
class AccountStore {
public:
    static constexpr std::int64_t sessionLifetimeSeconds = 30LL * 24 * 3600;
    static constexpr int failedLoginLimit = 10;
    static constexpr std::int64_t failedLoginWindowSeconds = 15 * 60;
    static constexpr size_t longestLogin = 254; // the longest e-mail address

    // recordKey: 32 secret bytes keying the hashes of failed logins.
    AccountStore(SQLite::Database& db, std::mutex& lock, std::function<std::int64_t()> nowSeconds, std::string recordKey);

    // Throws Problem: invalidFields naming the field for a bad value, conflict for a taken
    // e-mail or username.
    Session registerAccount(const std::string& email, const std::string& username, const std::string& password);
    // Throws Problem: invalidFields for a login over the longest, unauthenticated for a wrong
    // login or password, tooManyAttempts while the login is locked. Unknown logins cost the
    // same password check as known ones.
    Session login(const std::string& login, const std::string& password);
    std::optional<Account> accountForToken(const std::string& token);
    bool hasAccount(const std::string& userId);
    void revoke(const std::string& token);

    static std::string hashToken(const std::string& token);

private:
    Session openSession(const Account& account);
    std::string failureSubject(const std::optional<Account>& account, const std::string& loginKey) const;

    SQLite::Database& _db;
    std::mutex& _lock;
    std::function<std::int64_t()> _now;
    std::string _recordKey;
};

} // namespace kestrune::server
