#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::server {

struct Account {
    std::string userId;
    std::string email;
    std::string username;
    bool emailVerified = true; // this server sends no e-mail: accounts are active at once
};

// An account as it is kept: its e-mail and username in a form that names one account each
// (lower case), and the hash of its password.
struct NewAccount {
    Account account;
    std::string emailKey;
    std::string usernameKey;
    std::string passwordHash;
    std::int64_t createdAt = 0;
};

// The account a login names, with its password hash.
struct LoginRecord {
    Account account;
    std::string passwordHash;
};

// A bearer session, known only by the hash of its token.
struct StoredSession {
    std::string tokenHash;
    std::string userId;
    std::int64_t expiresAt = 0;
};

// Keeps accounts, their sessions and the records of failed sign-ins; the rules are the domain's
// (Accounts). Each call is one transaction, and calls may come from several threads at once.
class AccountStore {
public:
    enum class Added { added, emailTaken, usernameTaken };

    virtual ~AccountStore() = default;

    // The account with its first session, unless an account has its e-mail key or its username
    // key already (then nothing is kept).
    virtual Added addAccount(const NewAccount& account, const StoredSession& firstSession) = 0;
    // The account whose e-mail key or username key is `key`.
    virtual std::optional<LoginRecord> findForLogin(const std::string& key) = 0;
    virtual bool hasAccount(const std::string& userId) = 0;

    virtual void addSession(const StoredSession& session) = 0;
    // The account of a session that is not revoked and expires after `now`.
    virtual std::optional<Account> accountForSession(const std::string& tokenHash, std::int64_t now) = 0;
    virtual void revokeSession(const std::string& tokenHash) = 0;
    // Removes every session that is revoked or expired at `now`, and of userId's live sessions
    // all but the `keep` that expire last.
    virtual void pruneSessions(const std::string& userId, std::int64_t now, size_t keep) = 0;

    // Forgets the failures at or before windowStart; then, unless `subject` has `limit` failures
    // left, records one at `now` and returns its id. Nothing when the subject is at its limit.
    virtual std::optional<std::int64_t> noteFailedLogin(const std::string& subject, std::int64_t now, std::int64_t windowStart,
                                                        int limit) = 0;
    // Takes back a failure noted before its password was checked.
    virtual void forgetFailedLogin(std::int64_t id) = 0;
    // Forgets every failure at or before windowStart.
    virtual void forgetFailedLoginsBefore(std::int64_t windowStart) = 0;
    // How many failures `subject` has after windowStart; nothing is written.
    virtual int failedLogins(const std::string& subject, std::int64_t windowStart) = 0;
};

} // namespace kestrune::server
