#pragma once

#include <string>

namespace kestrune::server {

// The data folder and the files in it are readable by the server's user only.

// Creates the folder when missing; either way leaves it 0700.
void makeOwnerOnlyFolder(const std::string& path);
// Creates the file empty when missing; either way leaves it 0600.
void makeOwnerOnlyFile(const std::string& path);

// The 32-byte key of the failed sign-in records: the setting (64 hex digits) when given,
// otherwise the one kept in the data folder, made at random on first use.
// Throws std::invalid_argument for a setting that is not 64 hex digits.
std::string loginRecordKey(const std::string& setting, const std::string& dataDir);

} // namespace kestrune::server
