#pragma once

#include "store/account_store.h"
#include "store/sqlite_database.h"

namespace kestrune::server {

// AccountStore in the server's SQLite file.
class SqliteAccountStore : public AccountStore {
public:
    explicit SqliteAccountStore(SqliteDatabase& db);

    Added addAccount(const NewAccount& account, const StoredSession& firstSession) override;
    std::optional<LoginRecord> findForLogin(const std::string& key) override;
    bool hasAccount(const std::string& userId) override;
    void addSession(const StoredSession& session) override;
    std::optional<Account> accountForSession(const std::string& tokenHash, std::int64_t now) override;
    void revokeSession(const std::string& tokenHash) override;
    void pruneSessions(const std::string& userId, std::int64_t now, size_t keep) override;
    std::optional<std::int64_t> noteFailedLogin(const std::string& subject, std::int64_t now, std::int64_t windowStart,
                                                int limit) override;
    void forgetFailedLogin(std::int64_t id) override;
    void forgetFailedLoginsBefore(std::int64_t windowStart) override;
    int failedLogins(const std::string& subject, std::int64_t windowStart) override;

private:
    // Both are references, so what they refer to must outlive this store.
    SQLite::Database& _db;
    std::mutex& _lock;
};

} // namespace kestrune::server
