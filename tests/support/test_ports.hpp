// Ports for the servers that tests start. A web server's helper listens on
// the server's port + 100, tests run side by side (ctest -j, several browser
// test files at once) and the machine runs other programs, so a port that
// was free a moment ago is not enough. A reservation therefore
// - takes its ports from outside the kernel's ephemeral range
//   (/proc/sys/net/ipv4/ip_local_port_range), from which every program's
//   outgoing connections take theirs;
// - claims each port by binding the abstract Unix socket
//   "tidewell-test-port-<port>", as the browser tests' support does too, so
//   that no other test process picks it while the claim lasts (the kernel
//   drops a claim when its process ends);
// - binds each port on every address, which shows it free, and holds it
//   until Release_For_Server, called just before the server starts.
#pragma once

#include <vector>

namespace tw::test {

// The distance from a web server's port to its helper's.
inline constexpr int k_helper_port_offset = 100;

class Port_Reservation {
 public:
  Port_Reservation() = default;
  Port_Reservation(Port_Reservation&& other) noexcept;
  Port_Reservation& operator=(Port_Reservation&& other) noexcept;
  ~Port_Reservation();

  // The reserved port (with a pair, the server's; the helper's is
  // Port() + k_helper_port_offset); 0 for an empty reservation.
  int Port() const { return port_; }

  // Stops holding the ports so that a server can listen on them; the claims
  // stay until the reservation goes.
  void Release_For_Server();

 private:
  friend Port_Reservation Reserve_Ports(int first, bool pair);
  // Claims and holds Port; whether both worked (what did is kept).
  bool Take(int port);
  void Close();

  int port_ = 0;
  std::vector<int> claims_;  // abstract Unix sockets
  std::vector<int> holds_;   // TCP sockets bound to the ports
};

// A port P with P + k_helper_port_offset, both reserved, for twdesk or
// twhall and its helper. Throws std::runtime_error when no pair is free.
Port_Reservation Reserve_Port_Pair();

// One reserved port, for a server without a helper (twdesk_imp alone,
// nginx). Throws std::runtime_error when none is free.
Port_Reservation Reserve_Port();

// The reservation of the first port from First on (in the order the two
// functions above try ports, wrapping round) that is free, and with Pair
// whose port + k_helper_port_offset is free too. First must lie outside the
// ephemeral range. Throws std::runtime_error when none is.
Port_Reservation Reserve_Ports(int first, bool pair);

}  // namespace tw::test
