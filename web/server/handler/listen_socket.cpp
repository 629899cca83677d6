/*
 * Opens a TCP listener on a numeric address or, when the host is empty, on the address that a
 * probe of IPv6 support picks. The resolved addresses are tried in turn, each on a new socket that
 * gets its options before bind, and the first that listens is returned. A failure comes back as
 * -1, with errno carried across the cleanup calls.
 */
#include "web/server/handler/listen_socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tw::listen_socket {

namespace {

int bound_socket(const addrinfo& address) {
  const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  Set_Listening_Options(fd);
  if (::bind(fd, address.ai_addr, address.ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
    return fd;
  }
  // close may overwrite errno, so the cause of the failure is kept first.
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return -1;
}

}  // namespace

std::string Every_Interface() {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return "0.0.0.0";
  ::close(probe);
  return "::";
}

void Set_Listening_Options(int socket) {
  const int on = 1;
  const int off = 0;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &off, sizeof off);
  // Only the descriptor is known here, so the family is read back from the socket; IPV6_V6ONLY
  // applies to IPv6 sockets alone.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      address.ss_family == AF_INET6) {
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
}

int Open_Listener(const std::string& host, int port) {
  const std::string numeric = host.empty() ? Every_Interface() : host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(numeric.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    // getaddrinfo reports through its return value, so errno is set here for the caller.
    errno = EADDRNOTAVAIL;
    return -1;
  }
  int fd = -1;
  for (const addrinfo* one = found; one != nullptr && fd < 0; one = one->ai_next) {
    fd = bound_socket(*one);
  }
  const int failure = errno;
  ::freeaddrinfo(found);
  errno = failure;
  return fd;
}

}  // namespace tw::listen_socket
