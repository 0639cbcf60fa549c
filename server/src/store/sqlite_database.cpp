#include "store/sqlite_database.h"

#include "store/data_files.h"
#include "store/schema.h"

#include <filesystem>

namespace kestrune::server {

std::string SqliteDatabase::pathIn(const std::string& dataDir)
{
    return (std::filesystem::path(dataDir) / "kestrune-server.sqlite").string();
}

SqliteDatabase::SqliteDatabase(const std::string& dataDir)
{
    makeOwnerOnlyFolder(dataDir);
    // SQLite gives its -wal and -shm files the database file's permissions.
    const std::string path = pathIn(dataDir);
    makeOwnerOnlyFile(path);
    for (const char* companion : {"-wal", "-shm"})
        if (std::filesystem::exists(path + companion))
            makeOwnerOnlyFile(path + companion);
    _db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    _db->exec("PRAGMA busy_timeout = 5000;");
    // First, so that a file of a later schema is refused before anything of it changes.
    migrate(*_db);
    _db->exec("PRAGMA journal_mode = WAL;");
    // WAL with NORMAL sync: a commit survives a crash of the server, not of the machine's power.
    _db->exec("PRAGMA synchronous = NORMAL;");
}

} // namespace kestrune::server
