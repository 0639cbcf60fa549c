#include "http/hub_client.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include <vector>
#else
#include <httplib.h>
#endif

#include <mutex>

namespace kestrune::server {

namespace {

// Seconds without a byte after which a download counts as broken off (and is resumed later).
constexpr int stallSeconds = 60;
constexpr int connectSeconds = 10;

#ifdef _WIN32

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    std::wstring out(size_t(::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
    return out;
}

// The failures a learner may meet, in words; the others by their step and number.
std::string lastError(const char* step)
{
    const DWORD error = ::GetLastError();
    switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "no connection could be made";
    case ERROR_WINHTTP_TIMEOUT: return "the connection timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "its name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection broke off";
    case ERROR_WINHTTP_SECURE_FAILURE: return "no secure connection could be made";
    default: return std::string(step) + " failed with Windows error " + std::to_string(error);
    }
}

struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h)
            ::WinHttpCloseHandle(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

class WinHttpConnection : public HubConnection {
public:
    void abort() override
    {
        // Closing a request's handle from another thread ends the call that waits on it.
        std::lock_guard guard(_lock);
        _aborted = true;
        if (_request) {
            ::WinHttpCloseHandle(_request);
            _request = nullptr;
        }
    }

    int get(const std::string& url, std::uint64_t from, const std::function<bool(int)>& started,
            const std::function<bool(const char*, size_t)>& received) override
    {
        const std::wstring address = wide(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = DWORD(-1);
        parts.dwUrlPathLength = DWORD(-1);
        parts.dwExtraInfoLength = DWORD(-1);
        if (!::WinHttpCrackUrl(address.c_str(), DWORD(address.size()), 0, &parts))
            throw HubUnreachable("the address " + url + " cannot be read");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

        Handle session(::WinHttpOpen(L"kestrune-server", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) // older Windows knows no automatic proxy
            session.h = ::WinHttpOpen(L"kestrune-server", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session)
            throw HubUnreachable(lastError("WinHttpOpen"));
        ::WinHttpSetTimeouts(session.h, connectSeconds * 1000, connectSeconds * 1000, stallSeconds * 1000, stallSeconds * 1000);
        Handle connection(::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
        if (!connection)
            throw HubUnreachable(lastError("WinHttpConnect"));
        const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
        const HINTERNET request = ::WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
        if (!request)
            throw HubUnreachable(lastError("WinHttpOpenRequest"));
        {
            std::lock_guard guard(_lock);
            if (_aborted) {
                ::WinHttpCloseHandle(request);
                throw HubUnreachable("the download was stopped");
            }
            _request = request;
        }
        // Closed here unless abort() closed it.
        struct Close {
            WinHttpConnection& self;
            ~Close()
            {
                std::lock_guard guard(self._lock);
                if (self._request) {
                    ::WinHttpCloseHandle(self._request);
                    self._request = nullptr;
                }
            }
        } close{*this};
        auto failed = [this](const char* step) {
            std::lock_guard guard(_lock);
            return HubUnreachable(_aborted ? std::string("the download was stopped") : lastError(step));
        };
        std::wstring headers;
        if (from > 0)
            headers = L"Range: bytes=" + std::to_wstring(from) + L"-\r\n";
        if (!::WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), DWORD(headers.size()),
                                  WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !::WinHttpReceiveResponse(request, nullptr))
            throw failed("WinHttpSendRequest");
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                   &status, &size, WINHTTP_NO_HEADER_INDEX))
            throw failed("WinHttpQueryHeaders");
        if (!started(int(status)))
            return int(status);
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            DWORD read = 0;
            if (!::WinHttpReadData(request, buffer.data(), DWORD(buffer.size()), &read))
                throw failed("WinHttpReadData");
            if (read == 0)
                return int(status);
            if (!received(buffer.data(), read))
                return int(status);
        }
    }

private:
    std::mutex _lock;
    HINTERNET _request = nullptr;
    bool _aborted = false;
};

#else

std::string reason(httplib::Error error)
{
    switch (error) {
    case httplib::Error::Connection: return "no connection could be made";
    case httplib::Error::ConnectionTimeout: return "the connection timed out";
    case httplib::Error::Read: return "the connection broke off";
    case httplib::Error::Write: return "the request could not be sent";
    case httplib::Error::SSLConnection: return "no secure connection could be made";
    case httplib::Error::SSLServerVerification: return "its certificate could not be verified";
    case httplib::Error::ExceedRedirectCount: return "it redirected too often";
    case httplib::Error::Canceled: return "the download was stopped";
    default: return httplib::to_string(error);
    }
}

class HttplibConnection : public HubConnection {
public:
    void abort() override
    {
        // stop() shuts the socket of a request in flight down; it is meant for another thread.
        std::lock_guard guard(_lock);
        _aborted = true;
        if (_client)
            _client->stop();
    }

    int get(const std::string& url, std::uint64_t from, const std::function<bool(int)>& started,
            const std::function<bool(const char*, size_t)>& received) override
    {
        // "scheme://host[:port]" and the rest.
        const size_t scheme = url.find("://");
        const size_t pathAt = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
        if (scheme == std::string::npos)
            throw HubUnreachable("the address " + url + " cannot be read");
        const std::string origin = url.substr(0, pathAt);
        const std::string path = pathAt == std::string::npos ? "/" : url.substr(pathAt);
        httplib::Client client(origin);
        if (!client.is_valid())
            throw HubUnreachable("the address " + url + " cannot be read");
        {
            std::lock_guard guard(_lock);
            if (_aborted)
                throw HubUnreachable("the download was stopped");
            _client = &client;
        }
        struct Forget {
            HttplibConnection& self;
            ~Forget()
            {
                std::lock_guard guard(self._lock);
                self._client = nullptr;
            }
        } forget{*this};
        client.set_follow_location(true);
        client.set_connection_timeout(connectSeconds, 0);
        client.set_read_timeout(stallSeconds, 0);
        httplib::Headers headers;
        if (from > 0)
            headers.emplace("Range", "bytes=" + std::to_string(from) + "-");
        int status = 0;
        bool wanted = false;
        bool stopped = false;
        const auto result = client.Get(
            path, headers,
            [&](const httplib::Response& response) {
                status = response.status;
                wanted = started(status);
                return true; // the body of an unwanted answer is read and dropped
            },
            [&](const char* data, size_t size) {
                if (!wanted)
                    return true;
                if (!received(data, size)) {
                    stopped = true;
                    return false;
                }
                return true;
            });
        if (stopped)
            return status;
        if (!result)
            throw HubUnreachable(reason(result.error()));
        return result->status;
    }

private:
    std::mutex _lock;
    httplib::Client* _client = nullptr;
    bool _aborted = false;
};

#endif

} // namespace

std::unique_ptr<HubConnection> makeHubConnection()
{
#ifdef _WIN32
    return std::make_unique<WinHttpConnection>();
#else
    return std::make_unique<HttplibConnection>();
#endif
}

} // namespace kestrune::server
