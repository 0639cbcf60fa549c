#pragma once

#include <cstdint>
#include <string>

namespace kestrune::server {

// The hashes the model hub publishes for its files, of a file on disk, in lowercase hex: SHA-256
// for large (LFS) files, and git's blob id (SHA-1 of "blob <size>\0" and the content) for the
// others. Throw std::runtime_error when the file cannot be read.
std::string fileSha256(const std::string& path);
std::string fileGitBlobId(const std::string& path);

} // namespace kestrune::server
