#include "support/test_ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace tw::test {

namespace {

// Below this lie the ports that services on the machine commonly use.
constexpr int k_lowest_port = 20000;
constexpr int k_highest_port = 65535;

struct Range {
  int low;
  int high;
};

Range Ephemeral_Range() {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  Range range{32768, 60999};
  file >> range.low >> range.high;
  return range;
}

// The ports a reservation may start at, in increasing order.
std::vector<int> Candidates(bool pair) {
  const Range ephemeral = Ephemeral_Range();
  const auto usable = [&](int port) {
    return port <= k_highest_port && (port < ephemeral.low || port > ephemeral.high);
  };
  std::vector<int> ports;
  for (int port = k_lowest_port; port <= k_highest_port; ++port) {
    if (usable(port) && (!pair || usable(port + k_helper_port_offset))) ports.push_back(port);
  }
  return ports;
}

// Binds the abstract Unix socket that claims Port among the test processes;
// the socket, or -1 when another process holds the claim. The name fills
// the whole of sun_path, padded with NULs, as node binds one.
int Claim(int port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "tidewell-test-port-%d", port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Binds Port on every IPv6 and IPv4 address (one dual-stack socket, or an
// IPv4 one on a machine without IPv6), without SO_REUSEADDR so that even a
// connection still waiting out its close there makes the port count as
// taken; the socket, or -1 when the port is in use.
int Hold(int port) {
  const auto number = htons(static_cast<std::uint16_t>(port));
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int off = 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = number;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) return -1;
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = number;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Random_Start(const std::vector<int>& candidates) {
  if (candidates.empty()) return k_lowest_port;
  std::random_device seed;
  std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
  return candidates[pick(seed)];
}

}  // namespace

Port_Reservation::Port_Reservation(Port_Reservation&& other) noexcept
    : port_(std::exchange(other.port_, 0)),
      claims_(std::exchange(other.claims_, {})),
      holds_(std::exchange(other.holds_, {})) {}

Port_Reservation& Port_Reservation::operator=(Port_Reservation&& other) noexcept {
  if (this != &other) {
    Close();
    port_ = std::exchange(other.port_, 0);
    claims_ = std::exchange(other.claims_, {});
    holds_ = std::exchange(other.holds_, {});
  }
  return *this;
}

Port_Reservation::~Port_Reservation() { Close(); }

void Port_Reservation::Release_For_Server() {
  for (const int fd : holds_) ::close(fd);
  holds_.clear();
}

bool Port_Reservation::Take(int port) {
  const int claim = Claim(port);
  if (claim < 0) return false;
  claims_.push_back(claim);
  const int hold = Hold(port);
  if (hold < 0) return false;
  holds_.push_back(hold);
  return true;
}

void Port_Reservation::Close() {
  Release_For_Server();
  for (const int fd : claims_) ::close(fd);
  claims_.clear();
  port_ = 0;
}

Port_Reservation Reserve_Ports(int first, bool pair) {
  const std::vector<int> candidates = Candidates(pair);
  const auto start = std::lower_bound(candidates.begin(), candidates.end(), first);
  std::vector<int> order(start, candidates.end());
  order.insert(order.end(), candidates.begin(), start);
  for (const int port : order) {
    Port_Reservation reservation;
    if (reservation.Take(port) && (!pair || reservation.Take(port + k_helper_port_offset))) {
      reservation.port_ = port;
      return reservation;
    }
  }
  throw std::runtime_error(std::string("no free ") + (pair ? "port pair" : "port") +
                           " outside the ephemeral range");
}

Port_Reservation Reserve_Port_Pair() { return Reserve_Ports(Random_Start(Candidates(true)), true); }

Port_Reservation Reserve_Port() { return Reserve_Ports(Random_Start(Candidates(false)), false); }

}  // namespace tw::test
