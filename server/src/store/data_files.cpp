/*
 * Prepares the server's private files and the secret key for failed sign-in records.
 * loginRecordKey() prefers the configured key; otherwise it has makeOwnerOnlyFile() restrict the
 * key file before reading it or filling it with a random key. Keys travel as 32 raw bytes in a
 * std::string and are hex only in settings and on disk. loginKeyCheck() turns such a key into a
 * digest that can be shared.
 */
#include "store/data_files.h"

#include "base/text.h"

#include <sodium.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrune::server {

namespace fs = std::filesystem;

namespace {

constexpr size_t keyBytes = 32;

// Gives an empty string for anything but exactly 64 hex digits; a valid key has 32 bytes, so
// callers can test with empty().
std::string keyFromHex(const std::string& hex)
{
    std::string key(keyBytes, '\0');
    size_t length = 0;
    if (hex.size() != keyBytes * 2 ||
        sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != keyBytes)
        return {};
    return key;
}

} // namespace

// On Windows the data folder lies in the user's own application-data folder, whose access list
// already lets no other user in; files made there inherit it.
bool makeOwnerOnlyFolder(const std::string& path)
{
    // Asked before creating: create_directories() answers false for a path ending in a slash
    // even when it made the folder.
    if (fs::exists(path))
        return false;
    fs::create_directories(path);
#ifndef _WIN32
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
#endif
    return true;
}

void makeOwnerOnlyFile(const std::string& path)
{
#ifdef _WIN32
    std::ofstream(path, std::ios::app | std::ios::binary);
    if (!fs::exists(path))
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
#else
    // No O_TRUNC, so an existing file keeps its contents. The mode given here applies only to a
    // new file, hence the fchmod() below for one that was there already.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    const int changed = ::fchmod(fd, 0600);
    ::close(fd);
    if (changed != 0)
        throw std::system_error(errno, std::generic_category(), "cannot restrict " + path);
#endif
}

std::string loginRecordKey(const std::string& setting, const std::string& dataDir)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    if (!setting.empty()) {
        const std::string key = keyFromHex(setting);
        if (key.empty())
            throw std::invalid_argument("KESTRUNE_LOGIN_KEY must be 64 hex digits");
        return key;
    }
    const std::string path = (fs::path(dataDir) / "login-record.key").string();
    makeOwnerOnlyFile(path);
    std::stringstream stored;
    stored << std::ifstream(path).rdbuf();
    if (std::string key = keyFromHex(trim(stored.str())); !key.empty())
        return key;
    // Only a blank file gets a new key. Other unreadable contents stop here instead of being
    // overwritten, since a damaged key may still be recoverable.
    if (!trim(stored.str()).empty())
        throw std::invalid_argument(path + " does not hold a key of 64 hex digits");
    unsigned char fresh[keyBytes];
    randombytes_buf(fresh, sizeof fresh);
    char hex[keyBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, fresh, sizeof fresh);
    std::ofstream(path, std::ios::trunc) << hex << "\n";
    return std::string(reinterpret_cast<const char*>(fresh), keyBytes);
}

std::string loginKeyCheck(const std::string& key)
{
    // Part of the hashed input, without its closing NUL. Changing it changes the check for the
    // same key, which would then no longer match a value stored earlier.
    static constexpr char text[] = "kestrune login record key check v1";
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text), sizeof text - 1,
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

} // namespace kestrune::server
