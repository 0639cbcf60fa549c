#pragma once

#include "store/account_store.h"
#include "store/ranking_store.h"

#include <memory>
#include <string>

namespace kestrune::server {

// The database that accounts, sessions, failed sign-ins and rankings are kept in: the SQLite
// file in the data folder, or a PostgreSQL database that any number of servers share.
class Storage {
public:
    virtual ~Storage() = default;

    virtual AccountStore& accounts() = 0;
    virtual RankingStore& ranking() = 0;
    // Whether other servers may use the same database at once.
    virtual bool shared() const = 0;
    // Where the data is, for the log: never with a password.
    virtual std::string description() const = 0;
    // A shared database keeps the check of the first server's key of failed sign-in records;
    // throws std::runtime_error when `check` differs, since that server's failures would be
    // counted apart from the others'. Nothing to agree on for a database of one server.
    virtual void agreeOnLoginKey(const std::string& check) = 0;
};

// Whether `url` names a PostgreSQL database (postgresql:// or postgres://).
bool namesPostgres(const std::string& url);

// The URL with its password, in the user part or as a parameter, replaced by ***.
std::string maskedDatabaseUrl(const std::string& url);

// Opens the database `url` names; an empty url: the SQLite file in dataDir. Throws
// std::invalid_argument for a URL of no engine this server knows, std::runtime_error when this
// server was built without the engine or the database cannot be opened or migrated.
std::unique_ptr<Storage> openStorage(const std::string& url, const std::string& dataDir);

} // namespace kestrune::server
