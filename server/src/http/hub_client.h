#pragma once

#include "store/hub_connection.h"

#include <memory>

namespace kestrune::server {

// The model hub over HTTP: through cpp-httplib (OpenSSL) on Linux, and through the system's
// WinHTTP on Windows, whose cross-built httplib has no TLS.
std::unique_ptr<HubConnection> makeHubConnection();

} // namespace kestrune::server
