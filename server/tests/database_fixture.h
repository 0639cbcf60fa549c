#pragma once

// A throwaway PostgreSQL database per test, in the server named by KESTRUNE_TEST_DATABASE_URL
// (scripts/test starts one); without that variable the tests that need one are skipped.
#include <pqxx/pqxx>

#include <sodium.h>

#include <cstdlib>
#include <string>

namespace kestrune::server::testing {

inline std::string testDatabaseServer()
{
    const char* url = std::getenv("KESTRUNE_TEST_DATABASE_URL");
    return url ? url : "";
}

// url with its database name replaced: postgresql://host/old?x=y -> postgresql://host/name?x=y.
inline std::string urlWithDatabase(const std::string& url, const std::string& name)
{
    const auto authority = url.find("://") + 3;
    const auto pathAt = url.find_first_of("/?", authority);
    if (pathAt == std::string::npos)
        return url + "/" + name;
    if (url[pathAt] == '?')
        return url.substr(0, pathAt) + "/" + name + url.substr(pathAt);
    const auto queryAt = url.find('?', pathAt);
    return url.substr(0, pathAt + 1) + name + (queryAt == std::string::npos ? "" : url.substr(queryAt));
}

// A new, empty database; dropped, with whatever is still connected to it, at the end.
class ScratchDatabase {
public:
    ScratchDatabase()
    {
        unsigned char bytes[8];
        randombytes_buf(bytes, sizeof bytes);
        char hex[sizeof bytes * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
        _name = std::string("kestrune_test_") + hex;
        pqxx::connection admin(testDatabaseServer());
        pqxx::nontransaction(admin).exec("CREATE DATABASE " + _name + " ENCODING 'UTF8' TEMPLATE template0");
    }
    ~ScratchDatabase()
    {
        try {
            pqxx::connection admin(testDatabaseServer());
            pqxx::nontransaction(admin).exec("DROP DATABASE IF EXISTS " + _name + " WITH (FORCE)");
        } catch (...) {
        }
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    std::string url() const { return urlWithDatabase(testDatabaseServer(), _name); }

private:
    std::string _name;
};

} // namespace kestrune::server::testing
