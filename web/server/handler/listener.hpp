// The listening socket of a web server.
#pragma once

#include <string>

namespace tw::listener {

// The host that means every address: IPv6 and IPv4 on one socket, or IPv4
// alone where the machine has no IPv6.
inline constexpr const char* Every_Address = "::";

// Opens a non-blocking, close-on-exec TCP socket listening on Host (a
// numeric address, or Every_Address) and Port. It reuses the address (a
// restart may bind while connections of the old process linger) but never
// the port, so a second server on a port in use fails here. Returns the
// descriptor, or -1 with errno set.
int Open_Listener(const std::string& host, int port);

}  // namespace tw::listener
