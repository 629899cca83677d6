/*
 * Opens a TCP listener either on the IPv6 any-address, with one socket for both IP versions, or on
 * the numeric address given. The first way falls back to IPv4 when IPv6 is not to be had. Both use
 * one helper, which returns a listening descriptor or closes its socket and leaves the cause in
 * errno.
 */
#include "web/server/handler/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tw::listener {

namespace {

int bound_socket(const sockaddr* address, socklen_t length, bool dual_stack) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  const int no = 0;
  // The calls run in this order and stop at the first failure; the options must be set before
  // bind.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
      (!dual_stack || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0) &&
      ::bind(fd, address, length) == 0 && ::listen(fd, SOMAXCONN) == 0) {
    return fd;
  }
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return -1;
}

}  // namespace

int Open_Listener(const std::string& host, int port) {
  if (host == Every_Address) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<std::uint16_t>(port));
    const int fd = bound_socket(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, true);
    // Only a missing IPv6 family or address leads to the IPv4 try; a port in use (EADDRINUSE) is
    // returned as a failure at once.
    if (fd >= 0 || (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL)) return fd;
    return Open_Listener("0.0.0.0", port);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  int fd = -1;
  for (const addrinfo* one = found; one != nullptr && fd < 0; one = one->ai_next) {
    fd = bound_socket(one->ai_addr, one->ai_addrlen, false);
  }
  const int failure = errno;
  ::freeaddrinfo(found);
  errno = failure;
  return fd;
}

}  // namespace tw::listener
