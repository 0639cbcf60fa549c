#include "domain/accounts.h"

#include "base/problem.h"
#include "base/text.h"
#include "domain/ranking.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace kestrune::server {

namespace {

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes of non-ASCII text are where char is signed.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes become 43 base64 characters; the length macro also counts the terminating zero,
    // which the conversion to std::string relies on.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

std::string newUserId()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // 16 bytes give 32 hex digits plus the terminating zero, so an id is 34 characters long with
    // its prefix.
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string("u_") + hex;
}

// Unsalted on purpose of lookup: the same token must give the same hash each time to find its
// session. A fast hash is enough because the token carries 256 random bits.
std::string hashToken(const std::string& token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool validUsername(const std::string& name)
{
    if (name.size() < 3 || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Exactly one @ with something on both sides, and no blanks: "a@b" passes, while "@b", "a@" and
// "a@b@c" do not.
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
    // Made once, on the first call; initialisation of a function's static is thread-safe, so later
    // calls just return the same hash.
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

} // namespace

Accounts::Accounts(AccountStore& store, Ranking& ranking, std::function<std::int64_t()> nowSeconds, std::string recordKey,
                   AccountLimits limits)
    : _store(store),
      _ranking(ranking),
      _now(std::move(nowSeconds)),
      _recordKey(std::move(recordKey)),
      _hashing(limits.hashSlots, limits.hashQueue, std::chrono::seconds(30),
               "The server is checking as many passwords as it can. Try again in a few seconds."),
      _failuresByAddress(failedLoginsPerAddress, failedLoginWindowSeconds),
      _registrationsByAddress(limits.registrationsPerHour, 3600)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    if (_recordKey.size() != crypto_generichash_KEYBYTES)
        throw std::invalid_argument("the key of failed login records must have 32 bytes");
    dummyPasswordHash();
}

Session Accounts::openSession(const Account& account)
{
    Session session{account, randomToken()};
    const std::int64_t now = _now();
    _store.addSession(StoredSession{hashToken(session.token), account.userId, now + sessionLifetimeSeconds});
    try {
        _store.pruneSessions(account.userId, now, liveSessionsPerAccount);
    } catch (const std::exception& e) {
        // The session is stored: the learner is in; the old ones go next time.
        std::fprintf(stderr, "kestrune-server: sign-in: old sessions could not be removed: %s\n", e.what());
    }
    return session;
}

SignIn Accounts::registerAccount(const std::string& typedEmail, const std::string& typedUsername, const std::string& password,
                                 const GuestProof& guest, const std::string& address)
{
    Ranking::checkClientSecret(guest.clientSecret);
    const std::string email = trim(typedEmail);
    const std::string username = trim(typedUsername);
    if (!validEmail(email))
        throw Problem::field("email", "Enter an e-mail address with an @.");
    if (!validUsername(username))
        throw Problem::field("username", "A username has 3 to 32 letters, digits or underscores.");
    if (password.size() < 8 || password.size() > 1024)
        throw Problem::field("password", "A password has at least 8 characters.");

    const std::int64_t now = _now();
    if (!_registrationsByAddress.take(address, now))
        throw Problem(ProblemKind::tooManyAttempts, "Too many accounts were made from this address. Try again later.")
            .retryAfter(int(_registrationsByAddress.waitSeconds(address, now)));

    // Hashing takes a while and much memory; it runs before anything is stored.
    char hash[crypto_pwhash_STRBYTES];
    {
        const ScoringGate::Ticket turn = _hashing.enter();
        if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            throw std::runtime_error("out of memory while hashing");
    }

    const Account account{newUserId(), email, username, true};
    Session session{account, randomToken()};
    const NewAccount record{account, lower(email), lower(username), hash, now};
    switch (_store.addAccount(record, StoredSession{hashToken(session.token), account.userId, now + sessionLifetimeSeconds})) {
    // One answer for both, so that a registration does not tell whose e-mail is kept here.
    case AccountStore::Added::emailTaken:
    case AccountStore::Added::usernameTaken:
        throw Problem(ProblemKind::conflict, "This e-mail or username is already taken. Sign in, or pick another.");
    case AccountStore::Added::added:
        break;
    }
    return SignIn{session, takeOverGuest(guest, account)};
}

std::string Accounts::failureSubject(const std::optional<Account>& account, const std::string& loginKey) const
{
    unsigned char digest[crypto_generichash_BYTES];
    // A known account is counted by its id, so failures by username and by e-mail add up together.
    // The prefixes keep the two kinds apart: typing "account:u_1" as an unknown login gives
    // "login:account:u_1", never the subject of a real account.
    const std::string subject = account ? "account:" + account->userId : "login:" + loginKey;
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(subject.data()), subject.size(),
                       reinterpret_cast<const unsigned char*>(_recordKey.data()), _recordKey.size());
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

SignIn Accounts::login(const std::string& typedLogin, const std::string& password, const GuestProof& guest, const std::string& address)
{
    Ranking::checkClientSecret(guest.clientSecret);
    const std::string login = trim(typedLogin);
    if (characters(login) > longestLogin)
        throw Problem::field("login", "A login has at most 254 characters: your username or e-mail address.");
    const std::int64_t now = _now();
    // The address's failure is counted from the start, so that parallel attempts see each
    // other; it is in memory, and given back when the attempt turns out not to fail.
    if (!_failuresByAddress.take(address, now))
        throw Problem(ProblemKind::tooManyAttempts, "Too many failed sign-ins from this address. Wait 15 minutes and try again.")
            .retryAfter(int(_failuresByAddress.waitSeconds(address, now)));
    bool settled = false; // the address's count is final
    try {
        const std::string key = lower(login);
        const std::optional<LoginRecord> found = _store.findForLogin(key);
        const std::optional<Account> account = found ? std::optional<Account>(found->account) : std::nullopt;
        const std::string subject = failureSubject(account, key);
        const std::int64_t windowStart = now - failedLoginWindowSeconds;
        // Past the limit each attempt waits, the owner's too, but is still checked.
        if (_store.failedLogins(subject, windowStart) >= failedLoginLimit)
            std::this_thread::sleep_for(lockedLoginDelay);
        const std::string& storedHash = found ? found->passwordHash : dummyPasswordHash();
        bool verified = false;
        {
            const ScoringGate::Ticket turn = _hashing.enter();
            verified = crypto_pwhash_str_verify(storedHash.c_str(), password.c_str(), password.size()) == 0;
        }
        if (!account || !verified) {
            settled = true;
            try {
                _store.noteFailedLogin(subject, now, windowStart, failedLoginLimit);
            } catch (const std::exception& e) {
                // The answer stays what the password earned; the address's count still holds.
                std::fprintf(stderr, "kestrune-server: sign-in: a failed sign-in could not be recorded: %s\n", e.what());
            }
            throw Problem(ProblemKind::unauthenticated, "Wrong e-mail, username or password.");
        }
        settled = true; // not a failure: given back now
        _failuresByAddress.giveBack(address, now);
        const Session session = openSession(*account);
        try {
            _store.forgetFailedLoginsBefore(windowStart);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrune-server: sign-in: old failed sign-ins could not be removed: %s\n", e.what());
        }
        return SignIn{session, takeOverGuest(guest, *account)};
    } catch (...) {
        if (!settled)
            _failuresByAddress.giveBack(address, now);
        throw;
    }
}

// The guest's entries become the account's when the secret proves the guest id. A secret that
// does not prove it moves nothing and still lets the learner in: the password has proved who they
// are, and the secret only guards the guest's entries, which stay where they are. An id of an
// account is no guest's.
size_t Accounts::takeOverGuest(const GuestProof& guest, const Account& account)
{
    if (!guest.clientId || !guest.clientSecret || guest.clientId->empty())
        return 0;
    try {
        // Inside the try as well, so that a store error in this lookup cannot fail a sign-in that
        // has already succeeded.
        if (_store.hasAccount(*guest.clientId))
            return 0;
        return _ranking.moveGuestEntries(*guest.clientId, *guest.clientSecret, account);
    } catch (const std::exception& e) {
        // The account or session exists now: failing the answer would leave the learner with
        // an account they were told was not made. The guest's entries stay as they were.
        std::fprintf(stderr, "kestrune-server: a guest's ranking entries could not be moved to an account: %s\n", e.what());
        return 0;
    }
}

std::optional<Account> Accounts::accountForToken(const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    // The current time goes along because a session is valid only until the expiry stored with it.
    return _store.accountForSession(hashToken(token), _now());
}

Account Accounts::requireAccount(const std::string& token)
{
    const auto account = accountForToken(token);
    if (!account)
        throw Problem(ProblemKind::unauthenticated, "Your session has ended. Sign in again.");
    return *account;
}

bool Accounts::hasAccount(const std::string& userId)
{
    return _store.hasAccount(userId);
}

void Accounts::logout(const std::string& token)
{
    // Signing out without a token is no error and does not reach the store.
    if (!token.empty())
        _store.revokeSession(hashToken(token));
}

} // namespace kestrune::server
