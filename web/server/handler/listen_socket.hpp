// The listening socket of a web server: which address means "every
// interface", and the options the socket gets before it is bound.
//
// - Every interface is the IPv6 any-address "::" with IPV6_V6ONLY off, so
//   one socket takes IPv6 and (as v4-mapped addresses) IPv4 connections:
//   127.0.0.1, ::1 and every other address of the machine. On a machine
//   that cannot make IPv6 sockets (IPv6 switched off in the kernel) it is
//   "0.0.0.0".
// - SO_REUSEADDR is on, so a restart binds at once while the connections
//   of the last run wait out TIME_WAIT. SO_REUSEPORT is off: a port on which
//   another socket listens (another server, or a second start of this one)
//   cannot be bound, so that start fails instead of splitting the port's
//   connections with the first.
//
// Any thread; no state.
#pragma once

#include <string>

namespace tw::listen_socket {

// "::" when this machine can make IPv6 sockets, "0.0.0.0" otherwise.
std::string Every_Interface();

// Sets the options above on Socket, a socket not yet bound; an option the
// system refuses is left as it was (the bind then says what is wrong).
void Set_Listening_Options(int socket);

// Opens a non-blocking, close-on-exec TCP socket with the options above,
// listening on Host (a numeric address; empty: Every_Interface) and Port.
// Returns the descriptor, or -1 with errno set.
int Open_Listener(const std::string& host, int port);

}  // namespace tw::listen_socket
