#include "store/storage.h"

#include "store/sqlite_account_store.h"
#include "store/sqlite_database.h"
#include "store/sqlite_ranking_store.h"

#if KESTRUNE_HAVE_POSTGRES
#include "store/postgres_account_store.h"
#include "store/postgres_database.h"
#include "store/postgres_ranking_store.h"
#endif

#include <stdexcept>

namespace kestrune::server {

namespace {

class SqliteStorage : public Storage {
public:
    explicit SqliteStorage(const std::string& dataDir) : _path(SqliteDatabase::pathIn(dataDir)), _db(dataDir), _accounts(_db), _ranking(_db) {}

    AccountStore& accounts() override { return _accounts; }
    RankingStore& ranking() override { return _ranking; }
    bool shared() const override { return false; }
    std::string description() const override { return _path; }
    void agreeOnLoginKey(const std::string&) override {}

private:
    std::string _path;
    SqliteDatabase _db;
    SqliteAccountStore _accounts;
    SqliteRankingStore _ranking;
};

#if KESTRUNE_HAVE_POSTGRES
class PostgresStorage : public Storage {
public:
    explicit PostgresStorage(const std::string& url) : _description(maskedDatabaseUrl(url)), _db(url), _accounts(_db), _ranking(_db) {}

    AccountStore& accounts() override { return _accounts; }
    RankingStore& ranking() override { return _ranking; }
    bool shared() const override { return true; }
    std::string description() const override { return _description; }
    void agreeOnLoginKey(const std::string& check) override { _db.agreeOnLoginKey(check); }

private:
    std::string _description;
    PostgresDatabase _db;
    PostgresAccountStore _accounts;
    PostgresRankingStore _ranking;
};
#endif

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool namesPostgres(const std::string& url)
{
    return startsWith(url, "postgresql://") || startsWith(url, "postgres://");
}

std::string maskedDatabaseUrl(const std::string& url)
{
    std::string masked = url;
    // postgresql://user:password@host/...: the password runs from the first ':' after the
    // scheme to the last '@' of the authority.
    const auto schemeEnd = masked.find("://");
    if (schemeEnd != std::string::npos) {
        const auto authorityStart = schemeEnd + 3;
        const auto authorityEnd = std::min(masked.find_first_of("/?", authorityStart), masked.size());
        const auto at = masked.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (at != std::string::npos && at >= authorityStart) {
            const auto colon = masked.find(':', authorityStart);
            if (colon != std::string::npos && colon < at)
                masked.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // ...?password=secret&...
    const auto query = masked.find('?');
    if (query != std::string::npos) {
        size_t at = query + 1;
        while (at < masked.size()) {
            const auto end = std::min(masked.find('&', at), masked.size());
            if (startsWith(masked.substr(at, end - at), "password=")) {
                masked.replace(at + 9, end - at - 9, "***");
                at += 9 + 3;
            } else {
                at = end;
            }
            ++at;
        }
    }
    return masked;
}

std::unique_ptr<Storage> openStorage(const std::string& url, const std::string& dataDir)
{
    if (url.empty())
        return std::make_unique<SqliteStorage>(dataDir);
    if (!namesPostgres(url))
        throw std::invalid_argument("KESTRUNE_DATABASE_URL must be a postgresql:// URL, or unset for the SQLite file in the data folder; not \""
                                    + maskedDatabaseUrl(url) + "\"");
#if KESTRUNE_HAVE_POSTGRES
    return std::make_unique<PostgresStorage>(url);
#else
    throw std::runtime_error("this kestrune-server was built without PostgreSQL, so it cannot use " + maskedDatabaseUrl(url)
                             + ". Unset KESTRUNE_DATABASE_URL to keep accounts and rankings in the data folder, or run a server built on Linux"
                               " with libpqxx");
#endif
}

} // namespace kestrune::server
