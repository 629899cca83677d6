// The address of this machine's loopback host name, as the web servers and
// their helper process meet on it: the first IPv4 address that "localhost"
// resolves to. No state; any thread.
#pragma once

#include <netinet/in.h>

#include <string_view>

namespace tw::platform {

// Resolves "localhost" with an IPv4-only hint and returns its first address
// with Port (0 to 65535) set. When the name does not resolve, throws
// Program_Error "<Failure>: <reason> (<Code>)", the reason being the
// resolver's text or "no address"; the callers give their own Failure and
// Code, for example "Can't resolve “localhost” to an IPv4 address" and
// "ERR807".
sockaddr_in Localhost_IPv4(int port, std::string_view failure, std::string_view code);

}  // namespace tw::platform
