// Small helpers for code that calls the POSIX file interface directly: an
// owner that closes a descriptor, a whole write, and the text of the last
// system error.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace tw::posix_io {

// Closes the descriptor when it goes out of scope, ignoring failures.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes Data to Fd with write(2), again after an interruption or a short
// write; false when a write fails or writes nothing (errno tells why).
inline bool Write_All(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "<What> <Name>: <strerror(errno)>".
inline std::string errno_text(const std::string& what, const std::string& name) {
  return what + " " + name + ": " + std::strerror(errno);
}

}  // namespace tw::posix_io
