// The listening socket of the HTTP front.
#pragma once

#include <string>

namespace tw::listener {

// "::" (IPv6 and, as v4-mapped addresses, IPv4 on one socket) when this
// machine can make IPv6 sockets, "0.0.0.0" otherwise.
std::string Every_Interface();

// Opens a non-blocking, close-on-exec TCP socket listening on Host (a
// numeric address; empty: Every_Interface) and Port, with SO_REUSEADDR (a
// restart binds while the connections of the last run wait out TIME_WAIT)
// and never SO_REUSEPORT (a second server on a port in use fails here), an
// IPv6 socket with IPV6_V6ONLY off. Returns the descriptor, or -1 with
// errno set.
int Open_Listener(const std::string& host, int port);

}  // namespace tw::listener
