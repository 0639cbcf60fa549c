/*
 * Keeps accounts, bearer sessions and failed sign-ins in a SQLite database, with libsodium doing
 * the hashing and the random values. Registration and login both end in openSession, which hands
 * the caller a fresh token and stores only its hash; later requests are matched by hashing the
 * token they present. Methods that touch the database take the shared mutex themselves, except
 * openSession, which relies on its caller holding it. Password hashing and checking are slow, so
 * they run while the mutex is free, and login therefore locks twice, before and after the check.
 */
#include "store/account_store.h"

#include "base/problem.h"
#include "base/text.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kestrune::server {

namespace {

// Works byte by byte. The parameter is an unsigned char because std::tolower is undefined for
// negative values, which bytes above 127 would be where char is signed.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// 32 random bytes become 43 URL-safe base64 characters without padding; the length macro also
// counts the terminating zero, so the array holds 44.
std::string randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

// 16 random bytes give 32 hex digits, plus one place for the terminating zero; with its prefix an
// id has 34 characters.
std::string newUserId()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string("u_") + hex;
}

// The character set leaves out '@', which validEmail requires. So no username key can equal an
// e-mail key, and the OR in login's lookup matches one account at most. Allowing '@' here would
// break that.
bool validUsername(const std::string& name)
{
    if (name.size() < 3 || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// A rough shape check: exactly one '@' with something on both sides, no blanks or line breaks, at
// most 254 bytes. "a@b" passes; "@b", "a@" and "a@b@c" do not.
bool validEmail(const std::string& email)
{
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos
        && email.size() <= 254 && email.find_first_of(" \t\r\n") == std::string::npos;
}

// A hash of a password nobody knows, with the same cost as real ones: an unknown user is
// checked against it so that the answer takes as long as for a known one.
const std::string& dummyPasswordHash()
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // later calls only return the finished string.
    static const std::string hash = [] {
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        char text[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(text, reinterpret_cast<const char*>(secret), sizeof secret, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            throw std::runtime_error("out of memory while hashing");
        return std::string(text);
    }();
    return hash;
}

// Expects user_id, email and username as the query's first three columns, in that order; a query
// that uses it may add columns only after them.
Account accountFrom(SQLite::Statement& q)
{
    return Account{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(), true};
}

} // namespace

AccountStore::AccountStore(SQLite::Database& db, std::mutex& lock, std::function<std::int64_t()> nowSeconds, std::string recordKey)
    : _db(db), _lock(lock), _now(std::move(nowSeconds)), _recordKey(std::move(recordKey))
{
    // Has to come before other libsodium calls. A result of 1 means the library was already
    // initialised, so only negative values are failures.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    if (_recordKey.size() != crypto_generichash_KEYBYTES)
        throw std::invalid_argument("the key of failed login records must have 32 bytes");
    // Computes the dummy hash now, so that the first login does not take longer by the time of one
    // extra hashing.
    dummyPasswordHash();
    std::lock_guard guard(_lock);
    _db.exec("CREATE TABLE IF NOT EXISTS accounts (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
             " username TEXT NOT NULL, username_key TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);"
             "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
             " expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);"
             // Earlier versions kept the typed login text here, which may be a mistyped password.
             "DROP TABLE IF EXISTS login_failures;"
             "CREATE TABLE IF NOT EXISTS failed_logins (subject TEXT NOT NULL, at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS failed_logins_by_subject ON failed_logins (subject, at);"
             "CREATE INDEX IF NOT EXISTS failed_logins_by_time ON failed_logins (at);");
}

// Unsalted, unlike the password hash: the same token must give the same 64 hex digits each time,
// because sessions are looked up by equality with this value.
std::string AccountStore::hashToken(const std::string& token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Call with _lock held: it does not lock, and std::mutex must not be locked twice by one thread.
// The returned session carries the only plain copy of the token, since the table receives its
// hash.
Session AccountStore::openSession(const Account& account)
{
    Session session{account, randomToken()};
    SQLite::Statement insert(_db, "INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)");
    insert.bind(1, hashToken(session.token));
    insert.bind(2, account.userId);
    insert.bind(3, static_cast<int64_t>(_now() + sessionLifetimeSeconds));
    insert.exec();
    return session;
}

Session AccountStore::registerAccount(const std::string& email, const std::string& username, const std::string& password)
{
    if (!validEmail(email))
        throw Problem::field("email", "Enter an e-mail address with an @.");
    if (!validUsername(username))
        throw Problem::field("username", "A username has 3 to 32 letters, digits or underscores.");
    if (password.size() < 8 || password.size() > 1024)
        throw Problem::field("password", "A password has at least 8 characters.");

    // Hashing takes a while; it runs before the database is locked.
    char hash[crypto_pwhash_STRBYTES];
    // The resulting string contains its salt and cost settings, so login can verify a password
    // from this one column, and hashes made with other settings stay verifiable.
    if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing");

    std::lock_guard guard(_lock);
    SQLite::Transaction tx(_db);
    // Both keys are looked up in the same transaction as the insert, so the caller learns which
    // one is taken instead of getting a bare UNIQUE error. Keys are lower case: "Anna" is refused
    // when "anna" exists, while the username column keeps the spelling typed.
    for (const auto& [column, value, message] :
         {std::tuple{"email_key", lower(email), "An account with this e-mail already exists."},
          std::tuple{"username_key", lower(username), "This username is taken. Pick another one."}}) {
        SQLite::Statement taken(_db, std::string("SELECT 1 FROM accounts WHERE ") + column + " = ?");
        taken.bind(1, value);
        if (taken.executeStep())
            throw Problem(ProblemKind::conflict, message);
    }
    const Account account{newUserId(), email, username, true};
    SQLite::Statement insert(_db, "INSERT INTO accounts (user_id, email, email_key, username, username_key, password_hash, created_at)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, account.userId);
    insert.bind(2, email);
    insert.bind(3, lower(email));
    insert.bind(4, username);
    insert.bind(5, lower(username));
    insert.bind(6, std::string(hash));
    insert.bind(7, static_cast<int64_t>(_now()));
    insert.exec();
    // Runs inside the open transaction, so account and first session are committed together; an
    // exception before the commit rolls both back.
    Session session = openSession(account);
    tx.commit();
    return session;
}

// Failures of a known account count under its id, so attempts by e-mail and by username share one
// limit; an unknown login counts under its own lower-case text. The prefixes keep the two kinds
// apart. The hash is keyed, so rows written under another _recordKey no longer match.
std::string AccountStore::failureSubject(const std::optional<Account>& account, const std::string& loginKey) const
{
    unsigned char digest[crypto_generichash_BYTES];
    const std::string subject = account ? "account:" + account->userId : "login:" + loginKey;
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(subject.data()), subject.size(),
                       reinterpret_cast<const unsigned char*>(_recordKey.data()), _recordKey.size());
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

Session AccountStore::login(const std::string& login, const std::string& password)
{
    if (characters(login) > longestLogin)
        throw Problem::field("login", "A login has at most 254 characters: your username or e-mail address.");
    const std::string key = lower(login);
    std::optional<Account> account;
    // Stays in place when no account is found, so the verification below has a valid hash to work
    // on either way.
    std::string storedHash = dummyPasswordHash();
    std::int64_t attempt = 0;
    {
        std::lock_guard guard(_lock);
        SQLite::Transaction tx(_db);
        const std::int64_t now = _now();
        // Clears old rows for all subjects, not just this one. With a window of 900 seconds and
        // now at 10000, a failure at 9100 goes and one at 9101 still counts.
        SQLite::Statement expired(_db, "DELETE FROM failed_logins WHERE at <= ?");
        expired.bind(1, static_cast<int64_t>(now - failedLoginWindowSeconds));
        expired.exec();
        SQLite::Statement find(_db, "SELECT user_id, email, username, password_hash FROM accounts WHERE email_key = ? OR username_key = ?");
        find.bind(1, key);
        find.bind(2, key);
        if (find.executeStep()) {
            account = accountFrom(find);
            storedHash = find.getColumn(3).getString();
        }
        const std::string subject = failureSubject(account, key);
        SQLite::Statement failures(_db, "SELECT COUNT(*) FROM failed_logins WHERE subject = ? AND at > ?");
        failures.bind(1, subject);
        failures.bind(2, static_cast<int64_t>(now - failedLoginWindowSeconds));
        failures.executeStep();
        // At the limit even the right password is refused. No row is added for a refused attempt,
        // so trying again does not lengthen the wait.
        if (failures.getColumn(0).getInt() >= failedLoginLimit) {
            // Without this commit the exception would roll back the deletion of expired rows.
            tx.commit();
            throw Problem(ProblemKind::tooManyAttempts, "Too many failed sign-ins for this account. Wait 15 minutes and try again.");
        }
        // Counted as a failure before the password is checked, so that parallel attempts see
        // each other; a right password takes it back.
        SQLite::Statement note(_db, "INSERT INTO failed_logins (subject, at) VALUES (?, ?)");
        note.bind(1, subject);
        note.bind(2, static_cast<int64_t>(now));
        note.exec();
        // Read while the lock is held, because the connection remembers only its latest insert and
        // another thread could add one.
        attempt = _db.getLastInsertRowid();
        tx.commit();
    }
    const bool verified = crypto_pwhash_str_verify(storedHash.c_str(), password.c_str(), password.size()) == 0;
    // An unknown login and a wrong password get the same answer, and in both cases the row noted
    // above stays as the failure.
    if (!account || !verified)
        throw Problem(ProblemKind::unauthenticated, "Wrong e-mail, username or password.");
    std::lock_guard guard(_lock);
    // Removes this attempt's row only; earlier failures keep counting until they leave the window.
    SQLite::Statement takeBack(_db, "DELETE FROM failed_logins WHERE rowid = ?");
    takeBack.bind(1, static_cast<int64_t>(attempt));
    takeBack.exec();
    return openSession(*account);
}

std::optional<Account> AccountStore::accountForToken(const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    std::lock_guard guard(_lock);
    // The expiry is exclusive: a session with expires_at 1000 is refused when the clock reads
    // 1000. The join also refuses a session whose account row is gone.
    SQLite::Statement q(_db, "SELECT a.user_id, a.email, a.username FROM sessions s JOIN accounts a ON a.user_id = s.user_id"
                             " WHERE s.token_hash = ? AND s.revoked = 0 AND s.expires_at > ?");
    q.bind(1, hashToken(token));
    q.bind(2, static_cast<int64_t>(_now()));
    if (!q.executeStep())
        return std::nullopt;
    return accountFrom(q);
}

bool AccountStore::hasAccount(const std::string& userId)
{
    std::lock_guard guard(_lock);
    SQLite::Statement q(_db, "SELECT 1 FROM accounts WHERE user_id = ?");
    q.bind(1, userId);
    return q.executeStep();
}

// Marks the row instead of deleting it. An unknown or already revoked token is no error: the
// update then changes nothing that matters.
void AccountStore::revoke(const std::string& token)
{
    std::lock_guard guard(_lock);
    SQLite::Statement q(_db, "UPDATE sessions SET revoked = 1 WHERE token_hash = ?");
    q.bind(1, hashToken(token));
    q.exec();
}

} // namespace kestrune::server
