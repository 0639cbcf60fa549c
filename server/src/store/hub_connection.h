#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kestrune::server {

// No answer came from the model hub: it could not be reached, the connection broke or stalled.
class HubUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// GET requests to the model hub, redirects followed (http/hub_client.h makes the real one).
class HubConnection {
public:
    virtual ~HubConnection() = default;

    // GET url (absolute, http or https). from > 0 asks for the bytes from there on (a Range
    // request). started(status) is called once the final answer's head is in; when it returns
    // true the body follows in pieces to received, which returns false to stop. Returns the
    // status. Throws HubUnreachable when no answer came or its body broke off, unless received
    // asked to stop.
    virtual int get(const std::string& url, std::uint64_t from, const std::function<bool(int status)>& started,
                    const std::function<bool(const char* data, size_t size)>& received) = 0;
    // From another thread: ends a get() that waits for the hub (it throws HubUnreachable), and
    // every later one.
    virtual void abort() = 0;
};

} // namespace kestrune::server
