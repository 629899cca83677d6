// The part of a request's body that arrives after the bytes the front reads
// with its head, kept in a file of its own while it arrives, as a proxy
// keeps a body larger than its buffer: a slow sender then costs a
// descriptor and the bytes it really sent, never memory for what it
// declared. The library reads the body from the file once it is whole.
//
// The file has no name: it is made with O_TMPFILE (mode 0600) in the
// server's temporary folder, or, where that file system cannot, made there
// under a fresh name (0600) that is removed at once. So it is gone when it
// is closed, however the request or the process ends; only a process killed
// between the fallback's two steps leaves an empty file, which the next
// start sweeps.
//
// Used by one thread at a time (the connection's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tw::arriving_body {

class Arriving_Body {
 public:
  // A new, empty body file in Folder; null when it cannot be made (errno
  // says why).
  static std::unique_ptr<Arriving_Body> Open(const std::string& folder);
  // Removes what a killed process of this user may have left in Folder:
  // the fallback's files (".tw_body_…") more than a minute old, which live
  // for a moment between their creation and their removal. Returns how many
  // went. Called at start.
  static int Sweep_Leftovers(const std::string& folder);
  ~Arriving_Body();
  Arriving_Body(const Arriving_Body&) = delete;
  Arriving_Body& operator=(const Arriving_Body&) = delete;

  // Appends Size bytes of Data; false when they could not all be written
  // (errno says why: ENOSPC, say), the file then as it was.
  bool Append(const char* data, std::size_t size);
  // The bytes in the file, and those not yet taken.
  std::uint64_t Size() const { return size_; }
  std::uint64_t Unread() const { return size_ - taken_; }
  // Replaces Out with the next bytes, at most Most of them; false when the
  // file cannot be read (errno says why).
  bool Take(std::string& out, std::size_t most);

 private:
  explicit Arriving_Body(int fd) : fd_(fd) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace tw::arriving_body
