#pragma once

#include "store/account_store.h"
#include "store/postgres_database.h"

namespace kestrune::server {

// AccountStore in a PostgreSQL database that several servers share: a session or a failed
// sign-in one server keeps counts on every other at once.
class PostgresAccountStore : public AccountStore {
public:
    explicit PostgresAccountStore(PostgresDatabase& db);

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
    PostgresDatabase& _db;
};

} // namespace kestrune::server
