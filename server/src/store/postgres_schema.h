#pragma once

#include <pqxx/pqxx>

namespace kestrune::server {

// The same numbered schema as the SQLite file's (schema.h), in PostgreSQL's types; the number is
// kept in the table kestrune_meta. Servers that open the database at once migrate it one after
// the other. Throws std::runtime_error, and changes nothing, for a database of a later number.
void migratePostgres(pqxx::connection& connection);

} // namespace kestrune::server
