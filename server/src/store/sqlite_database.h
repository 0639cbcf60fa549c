#pragma once

#include <SQLiteCpp/Database.h>

#include <memory>
#include <mutex>
#include <string>

namespace kestrune::server {

// The server's SQLite file, kestrune-server.sqlite in the data folder, readable by the server's
// user only. One connection, shared by the SQLite stores and used by one request at a time.
class SqliteDatabase {
public:
    // Opens the file, making the folder and the file when missing, and brings its schema up to
    // date (schema.h).
    explicit SqliteDatabase(const std::string& dataDir);

    static std::string pathIn(const std::string& dataDir);

    SQLite::Database& connection() { return *_db; }
    std::mutex& lock() { return _lock; }

private:
    std::unique_ptr<SQLite::Database> _db;
    std::mutex _lock;
};

} // namespace kestrune::server
