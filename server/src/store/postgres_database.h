#pragma once

#include <pqxx/pqxx>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::server {

// A PostgreSQL database that any number of servers share: a small pool of connections, each
// used by one request at a time. Opening it brings its schema up to date (postgres_schema.h).
class PostgresDatabase {
public:
    // At most this many connections per server; a request waits for a free one.
    static constexpr size_t poolSize = 8;
    // Tries of a transaction that PostgreSQL rolled back for a conflict with another one.
    static constexpr int tries = 12;

    // url: a libpq connection URI (postgresql://...). Throws std::runtime_error, naming the URL
    // without its password, when the database cannot be reached or migrated.
    explicit PostgresDatabase(std::string url);
    ~PostgresDatabase();

    // Runs `work` in one READ COMMITTED transaction and commits it. When PostgreSQL rolls it
    // back for a serialization failure or a deadlock (SQLSTATE 40001, 40P01), or the connection
    // broke before the commit was sent, `work` runs again in a new transaction, up to `tries`
    // times; so `work` must start from nothing each time. What `work` throws itself undoes the
    // transaction and goes to the caller.
    void transact(const std::function<void(pqxx::work&)>& work);

    // Takes the transaction-long lock of `key` (any text): a second transaction asking for the
    // same key waits until the first ends.
    static void lockKey(pqxx::work& tx, const std::string& key);

    // `value`, as a parameter of a statement. libpq ends a parameter at its first NUL character,
    // which would keep a shorter text than was given, naming another row: a malformed Problem
    // instead. (SQLite keeps such text whole.)
    static const std::string& text(const std::string& value);

    void agreeOnLoginKey(const std::string& check);

private:
    std::unique_ptr<pqxx::connection> acquire();
    void release(std::unique_ptr<pqxx::connection> connection);

    std::string _url;
    std::mutex _lock;
    std::condition_variable _returned;
    std::vector<std::unique_ptr<pqxx::connection>> _idle;
    size_t _open = 0;
};

} // namespace kestrune::server
