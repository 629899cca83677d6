// Captures what a piece of code writes to a file descriptor (1 or 2) of this
// process: the descriptor is pointed at a temporary file around the call and
// the C streams are flushed on both sides.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace tw::test {

inline std::string Capture_Fd(int fd, const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  char name[] = "/tmp/tw_capture_XXXXXX";
  int file = ::mkstemp(name);
  if (file < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  int saved = ::dup(fd);
  ::dup2(file, fd);
  auto restore = [&] {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved, fd);
    ::close(saved);
  };
  try {
    body();
  } catch (...) {
    restore();
    ::close(file);
    throw;
  }
  restore();
  std::string text;
  ::lseek(file, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(file);
  return text;
}

inline std::string Capture_Stdout(const std::function<void()>& body) { return Capture_Fd(1, body); }
inline std::string Capture_Stderr(const std::function<void()>& body) { return Capture_Fd(2, body); }

}  // namespace tw::test
