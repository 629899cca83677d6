// One TCP connection from a web server to its helper process, as the two
// senders use it: IPv4 to the first IPv4 address of "localhost" at the
// helper's port, close-on-exec, closed when the object goes. Connections
// that the helper refuses are tried again a few times for about two seconds,
// since the first sends after start may find the helper not yet listening.
#pragma once

#include <chrono>
#include <string_view>

#include "core/string_types.hpp"

namespace tw::helper_connection {

// Where a helper listens and the key it was started with.
struct Helper_Address {
  int Port = 0;
  UBS Key;
};

// How often and how far apart a refused connection is tried.
inline constexpr int Connect_Tries = 8;
inline constexpr std::chrono::milliseconds Connect_Retry_Pause{250};

class Connection {
 public:
  // Resolves "localhost" with an IPv4-only hint and connects. Raises
  // Program_Error "Can't resolve “localhost” to an IPv4 address: <reason>
  // (ERR807)" or "Can't connect to the helper on port <p>: <reason>
  // (ERR808)".
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes all of Bytes; raises Program_Error "Can't send to the helper:
  // <reason> (ERR809)". A peer that has gone raises; it never signals.
  void Write_All(std::string_view bytes);
  // Reads one byte, waiting at most Wait. Raises Program_Error "The helper
  // closed the connection before replying (ERR810)", "No reply from the
  // helper within <s> s (ERR811)" or "Can't read the helper's reply:
  // <reason> (ERR812)".
  unsigned char Read_Byte(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

}  // namespace tw::helper_connection
