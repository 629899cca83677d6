// Small helpers for code that calls the POSIX file interface directly: an
// owner that closes a descriptor, and the text of the last system error.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// "<What> <Name>: <strerror(errno)>".
inline std::string errno_text(const std::string& what, const std::string& name) {
  return what + " " + name + ": " + std::strerror(errno);
}

}  // namespace tw::posix_io
