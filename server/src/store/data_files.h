#pragma once

#include <string>

namespace kestrune::server {

// The data folder the server makes, and the files in it, are readable by the server's user only.

// Creates the folder when missing and then leaves it 0700 (folders made above it get the usual
// mode). A folder that exists already keeps its mode: whoever made it chose who may read it
// (a shared group folder, a mount), and the files in it are owner-only anyway.
// Returns whether it made the folder.
bool makeOwnerOnlyFolder(const std::string& path);
// Creates the file empty when missing; either way leaves it 0600.
void makeOwnerOnlyFile(const std::string& path);

// The 32-byte key of the failed sign-in records: the setting (64 hex digits) when given,
// otherwise the one kept in the data folder, made at random on first use.
// Throws std::invalid_argument for a setting that is not 64 hex digits.
std::string loginRecordKey(const std::string& setting, const std::string& dataDir);

// What servers sharing a database compare to learn that they have the same key of failed sign-in
// records, without the key: a hash keyed by it, in hex.
std::string loginKeyCheck(const std::string& key);

} // namespace kestrune::server
