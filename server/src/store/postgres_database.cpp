/*
 * Lends pooled connections to transactions and repeats those that lost a conflict. transact()
 * takes a connection from acquire(), runs the work, commits, and hands the connection back through
 * release(), or null when it is broken. _lock guards _idle and _open, where _open counts idle and
 * lent connections together. The constructor migrates the schema over the first connection, which
 * then stays in the pool.
 */
#include "store/postgres_database.h"

#include "base/problem.h"
#include "store/postgres_schema.h"
#include "store/storage.h"

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

namespace kestrune::server {

namespace {

bool rolledBackForAConflict(const pqxx::sql_error& e)
{
    return e.sqlstate() == "40001" || e.sqlstate() == "40P01";
}

// A random pause that grows with each try, so that two transactions that keep colliding part.
void pauseBeforeTry(int tried)
{
    thread_local std::mt19937 random{std::random_device{}()};
    // The ceiling doubles and then stays: up to 2 ms after the first try, 8 ms after the third, 64
    // ms from the sixth on.
    const int ceiling = std::min(64, 1 << std::min(tried, 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ceiling)(random)));
}

} // namespace

PostgresDatabase::PostgresDatabase(std::string url) : _url(std::move(url))
{
    try {
        auto connection = acquire();
        migratePostgres(*connection);
        release(std::move(connection));
    } catch (const pqxx::failure& e) {
        throw std::runtime_error("the database at " + maskedDatabaseUrl(_url) + " cannot be used: " + e.what());
    }
}

PostgresDatabase::~PostgresDatabase() = default;

std::unique_ptr<pqxx::connection> PostgresDatabase::acquire()
{
    {
        std::unique_lock guard(_lock);
        _returned.wait(guard, [this] { return !_idle.empty() || _open < poolSize; });
        if (!_idle.empty()) {
            auto connection = std::move(_idle.back());
            _idle.pop_back();
            return connection;
        }
        // The place is reserved under the lock, but connecting happens outside it, so a slow
        // connect does not hold up other threads. A failed connect gives the place back and wakes
        // a waiter.
        ++_open;
    }
    try {
        auto connection = std::make_unique<pqxx::connection>(_url);
        connection->set_client_encoding("UTF8");
        return connection;
    } catch (...) {
        std::lock_guard guard(_lock);
        --_open;
        _returned.notify_one();
        throw;
    }
}

void PostgresDatabase::release(std::unique_ptr<pqxx::connection> connection)
{
    // Null or closed connections free their place instead of returning to the pool. Either way one
    // waiter can go on, with an idle connection or a new one.
    std::lock_guard guard(_lock);
    if (connection && connection->is_open())
        _idle.push_back(std::move(connection));
    else
        --_open;
    _returned.notify_one();
}

void PostgresDatabase::transact(const std::function<void(pqxx::work&)>& work)
{
    for (int tried = 1;; ++tried) {
        std::unique_ptr<pqxx::connection> connection = acquire();
        try {
            {
                // The inner scope ends the transaction before release(), so that no other thread
                // gets a connection with one still open. On a throw, unwinding does the same
                // before the handlers run.
                pqxx::work tx(*connection);
                work(tx);
                tx.commit();
            }
            release(std::move(connection));
            return;
        } catch (const pqxx::in_doubt_error&) {
            // The commit was sent and its answer lost: it may have been kept. Running it again
            // could write twice, so the caller hears of it.
            release(nullptr);
            throw;
        } catch (const pqxx::broken_connection&) {
            // Gone before the commit: nothing was kept. A new connection tries again (the
            // database may have restarted and closed every connection of the pool).
            release(nullptr);
            if (tried >= tries)
                throw;
        } catch (const pqxx::serialization_failure&) {
            release(std::move(connection));
            if (tried >= tries)
                throw;
        } catch (const pqxx::deadlock_detected&) {
            release(std::move(connection));
            if (tried >= tries)
                throw;
        } catch (const pqxx::sql_error& e) {
            release(std::move(connection));
            if (!rolledBackForAConflict(e) || tried >= tries)
                throw;
        } catch (...) {
            release(std::move(connection));
            throw;
        }
        // Reached only when another try follows. The connection is already released, so the pause
        // does not keep others waiting for it.
        pauseBeforeTry(tried);
    }
}

void PostgresDatabase::lockKey(pqxx::work& tx, const std::string& key)
{
    // The key is hashed to 64 bits. Two keys that collide merely wait for each other; the lock
    // still excludes as it must.
    tx.exec_params("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", key);
}

const std::string& PostgresDatabase::text(const std::string& value)
{
    if (value.find('\0') != std::string::npos)
        throw Problem(ProblemKind::malformed, "Text with a NUL character (U+0000) cannot be kept.");
    return value;
}

void PostgresDatabase::agreeOnLoginKey(const std::string& check)
{
    std::string kept;
    transact([&](pqxx::work& tx) {
        tx.exec_params("INSERT INTO kestrune_meta (name, value) VALUES ('login_key_check', $1) ON CONFLICT (name) DO NOTHING", check);
        // Reads back what is stored, whether this insert or an earlier server's won. The first
        // check stays, and later servers are compared with it.
        kept = tx.exec("SELECT value FROM kestrune_meta WHERE name = 'login_key_check'")[0][0].as<std::string>();
    });
    if (kept != check)
        throw std::runtime_error("KESTRUNE_LOGIN_KEY differs from the key of the other servers of the database at " + maskedDatabaseUrl(_url)
                                 + ": give every server the same key, so that failed sign-ins count across them");
}

} // namespace kestrune::server
