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
// 30 days, and a limit on failed logins per login name.
class AccountStore {
public:
    static constexpr std::int64_t sessionLifetimeSeconds = 30LL * 24 * 3600;
    static constexpr int failedLoginLimit = 10;
    static constexpr std::int64_t failedLoginWindowSeconds = 15 * 60;

    AccountStore(SQLite::Database& db, std::mutex& lock, std::function<std::int64_t()> nowSeconds);

    // Throws Problem: invalidFields naming the field for a bad value, conflict for a taken
    // e-mail or username.
    Session registerAccount(const std::string& email, const std::string& username, const std::string& password);
    // Throws Problem: unauthenticated for a wrong login or password, tooManyAttempts while
    // the login is locked.
    Session login(const std::string& login, const std::string& password);
    std::optional<Account> accountForToken(const std::string& token);
    void revoke(const std::string& token);

    static std::string hashToken(const std::string& token);

private:
    Session openSession(const Account& account);

    SQLite::Database& _db;
    std::mutex& _lock;
    std::function<std::int64_t()> _now;
};

} // namespace kestrune::server
