// The listening socket's options: every interface takes IPv4 and IPv6
// connections, and a port in use cannot be bound a second time.
#include "web/server/handler/listen_socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tw {
namespace {

// A socket with the listening options bound to Host (numeric) and Port (0:
// any); -1 when the bind fails.
int bound_socket(const std::string& host, int port) {
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list the same address once per type, and only the first
  // entry is used here.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  const int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
  // The options must be in place before the bind, because the kernel applies address reuse and the
  // IPv4/IPv6 choice at that moment.
  listen_socket::Set_Listening_Options(fd);
  const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 4) == 0;
  ::freeaddrinfo(found);
  if (bound) return fd;
  ::close(fd);
  return -1;
}

// A bind to port 0 lets the kernel choose a free port, so the number has to be read back from the
// socket. IPv4 and IPv6 keep it in different structures, in network byte order.
int port_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

bool connects(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
  const bool done = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  ::close(fd);
  return done;
}

TEST(Listen_Socket, EveryInterfaceTakesBothFamiliesAndAPortInUseIsNotShared) {
  const std::string every = listen_socket::Every_Interface();
  const int first = bound_socket(every, 0);
  ASSERT_GE(first, 0);
  const int port = port_of(first);
  // Nothing calls accept: the kernel completes the handshake from the listen backlog, so connect
  // succeeds against a socket that merely listens.
  EXPECT_TRUE(connects("127.0.0.1", port));
  if (every == "::") {
    EXPECT_TRUE(connects("::1", port));
  }
  // The first socket stays open throughout the loop. The two IPv4 hosts check that a narrower or
  // other-family address does not get round the port being taken.
  for (const std::string& host : {every, std::string("127.0.0.1"), std::string("0.0.0.0")}) {
    SCOPED_TRACE(host);
    const int second = bound_socket(host, port);
    EXPECT_LT(second, 0);
    if (second >= 0) ::close(second);
  }
  ::close(first);
}

}  // namespace
}  // namespace tw
