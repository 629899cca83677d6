/*
 * Turns the resolver's first answer for localhost into a socket address with the caller's port, or
 * into an exception with the caller's text and code.
 */
#include "core/platform_localhost.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/errors.hpp"

namespace tw::platform {

sockaddr_in Localhost_IPv4(int port, std::string_view failure, std::string_view code) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo("localhost", nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw Program_Error(std::string(failure) + ": " +
                        (rc != 0 ? ::gai_strerror(rc) : "no address") + " (" + std::string(code) +
                        ")");
  }
  sockaddr_in address{};
  // Copied before the list is freed; the AF_INET hint is what makes ai_addr a sockaddr_in of this
  // size.
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace tw::platform
