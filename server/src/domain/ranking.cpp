#include "domain/ranking.h"

#include "base/problem.h"
#include "base/text.h"

#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace kestrune::server {

namespace {

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool validEpisodeKey(const std::string& key)
{
    return characters(key) >= 1 && characters(key) <= 200;
}

constexpr const char* episodeKeyRule = "The episode key must have 1 to 200 characters.";

// The stored form of a guest's secret: BLAKE2b-256 of the secret, bound to its client id (so one
// secret used under two ids is not seen as one), in hex. Not a password hash such as Argon2id
// (crypto_pwhash_str): that costs tens of milliseconds and tens of megabytes on purpose, to slow
// down guessing a password a person chose, and it would run on every ranking submission. The
// secret is a random text an installation made, not a person's choice: with 16 or more random
// characters there is nothing to guess, and a fast hash keeps a leaked database from handing it
// out just as well.
std::string secretHash(const std::string& clientId, const std::string& secret)
{
    static constexpr char domain[] = "kestrune guest client secret v1";
    crypto_generichash_state state;
    unsigned char digest[32];
    const std::uint64_t idLength = clientId.size();
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(idLength >> (8 * i));
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(domain), sizeof domain);
    crypto_generichash_update(&state, lengthBytes, sizeof lengthBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(clientId.data()), clientId.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Compared in constant time, so that the time of a refusal tells nothing of how much matched.
bool sameHash(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void checkFields(const RankingSubmit& s, bool asGuest)
{
    if (!validEpisodeKey(s.episodeKey))
        throw Problem::field("episode_key", episodeKeyRule);
    if (s.entry.clientId.empty() || characters(s.entry.clientId) > 100)
        throw Problem::field("client_id", "The client id must have 1 to 100 characters.");
    if (characters(s.entry.displayName) < 1 || characters(s.entry.displayName) > 40)
        throw Problem::field("display_name", "The display name must have 1 to 40 characters.");
    if (hasHiddenCharacters(s.entry.displayName))
        throw Problem::field("display_name", "The display name may hold no control, invisible or text-direction characters.");
    if (!std::isfinite(s.entry.score) || s.entry.score < 0 || s.entry.score > 100)
        throw Problem::field("score", "The score must be a number from 0 to 100.");
    if (s.entry.attempts < 1)
        throw Problem::field("attempts", "The number of attempts must be at least 1.");
    if (characters(s.episodeTitle) > 300)
        throw Problem::field("episode_title", "The episode title must have at most 300 characters.");
    // An account's submission proves itself by its session; a secret it carries is not read.
    if (asGuest)
        Ranking::checkClientSecret(s.clientSecret);
}

} // namespace

Ranking::Ranking(RankingStore& store, AccountStore& accounts) : _store(store), _accounts(accounts)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

void Ranking::checkClientSecret(const std::optional<std::string>& secret)
{
    // A guest's secret is a random text its installation made.
    if (secret && (characters(*secret) < 16 || characters(*secret) > 256))
        throw Problem::field("client_secret", "The client secret must have 16 to 256 characters.");
}

void Ranking::submit(RankingSubmit s, const std::optional<Account>& session)
{
    s.entry.displayName = trim(s.entry.displayName);
    // Anything but the owner's session is a guest's submission, checked against the guest's secret.
    const bool owner = session && session->userId == s.entry.clientId;
    if (!owner && _accounts.hasAccount(s.entry.clientId))
        throw Problem(ProblemKind::forbidden, "This ranking entry belongs to a registered learner. Sign in as that learner to submit it.");
    if (!owner && !s.entry.isGuest)
        throw Problem(ProblemKind::forbidden, "An account's ranking entry needs that account's session. Sign in again or submit as a guest.");
    const bool asGuest = !owner;
    checkFields(s, asGuest);
    // Nobody goes on a board under a registered learner's username but that learner; the names
    // every guest of the program is shown under stay free.
    const std::string name = lowerAscii(s.entry.displayName);
    if (name != "guest" && name != "you" && name != "learner") {
        const std::optional<LoginRecord> named = _accounts.findForLogin(name);
        if (named && lowerAscii(named->account.username) == name && named->account.userId != s.entry.clientId)
            throw Problem(ProblemKind::forbidden, "This name belongs to a registered learner. Pick another name, or sign in as that learner.");
    }
    _store.transaction([&](RankingStore::Transaction& tx) {
        if (asGuest) {
            const std::optional<std::string> stored = tx.secretHash(s.entry.clientId);
            if (stored && !s.clientSecret)
                throw Problem(ProblemKind::forbidden, secretMissingDetail);
            if (stored && !sameHash(*stored, secretHash(s.entry.clientId, *s.clientSecret)))
                throw Problem(ProblemKind::forbidden, secretWrongDetail);
            if (!stored && s.clientSecret)
                tx.claim(s.entry.clientId, secretHash(s.entry.clientId, *s.clientSecret));
        }
        tx.put(BoardEntry{s.episodeKey, s.episodeTitle, s.entry});
    });
}

std::vector<ShownEntry> Ranking::board(const std::string& episodeKey, const std::string& askingClientId)
{
    if (!validEpisodeKey(episodeKey))
        throw Problem(ProblemKind::malformed, episodeKeyRule);
    std::vector<ShownEntry> shown;
    bool ownListed = false;
    for (RankingRow& row : _store.board(episodeKey, boardLength)) {
        const bool mine = !askingClientId.empty() && row.clientId == askingClientId;
        ownListed = ownListed || mine;
        shown.push_back({std::move(row), mine, std::nullopt});
    }
    // The asking learner finds their own entry even below the cap, with its true place.
    if (!askingClientId.empty() && !ownListed) {
        if (auto standing = _store.standing(episodeKey, askingClientId))
            shown.push_back({std::move(standing->row), true, standing->place});
    }
    return shown;
}

size_t Ranking::moveGuestEntries(const std::string& guestId, const std::string& clientSecret, const Account& account)
{
    if (guestId.empty() || guestId == account.userId)
        return 0;
    size_t moved = 0;
    _store.transaction([&](RankingStore::Transaction& tx) {
        const std::optional<std::string> stored = tx.secretHash(guestId);
        if (stored && !sameHash(*stored, secretHash(guestId, clientSecret)))
            return;
        moved = tx.moveEntries(guestId, account.userId, account.username);
    });
    return moved;
}

} // namespace kestrune::server
