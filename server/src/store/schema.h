#pragma once

#include <SQLiteCpp/Database.h>

namespace kestrune::server {

// The schema of the server's SQLite file is numbered, the number kept in the file
// (PRAGMA user_version; 0 in files of the versions before numbering). Each migration takes a file
// from one number to the next in one transaction and keeps its rows.
inline constexpr int schemaVersion = 1;

// The file's schema number.
int storedSchemaVersion(SQLite::Database& db);

// Brings the file up to schemaVersion, one migration after the other. Throws
// std::runtime_error, and changes nothing, for a file of a later number than this server knows
// (a newer server made it).
void migrate(SQLite::Database& db);

} // namespace kestrune::server
