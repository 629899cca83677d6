/*
 * Keeps a request body in an unnamed file that can be written and read in turns. Append writes at
 * the descriptor's own offset, which stays at the end, while Take reads by position from taken_
 * and leaves that offset alone. Throughout, taken_ is at most size_, and closing the descriptor
 * frees the file.
 */
#include "web/server/handler/arriving_body.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <vector>

#include "core/file_system.hpp"
#include "core/posix_io.hpp"
#include "core/tree_removal.hpp"

namespace tw::arriving_body {

namespace {

int open_nameless(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that can mean "nameless files unsupported" lead to the fallback; others, such as a
  // missing folder, go back to the caller.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without nameless files: a fresh name, removed at once.
  std::string name = folder + "/.tw_body_XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

std::unique_ptr<Arriving_Body> Arriving_Body::Open(const std::string& folder) {
  const int fd = open_nameless(folder);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Arriving_Body>(new Arriving_Body(fd));
}

int Arriving_Body::Sweep_Leftovers(const std::string& folder) {
  constexpr std::string_view k_prefix = ".tw_body_";
  posix_io::Fd dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<tree_removal::Entry> entries;
  if (dir.fd < 0 || !tree_removal::List_Entries(dir.fd, entries)) return 0;
  // At time 1000 the limit is 940: a file changed at 939 goes, one changed at 940 stays, as
  // another process may be about to unlink it.
  const std::time_t limit = std::time(nullptr) - 60;
  int removed = 0;
  for (const tree_removal::Entry& entry : entries) {
    if (!entry.Name.starts_with(k_prefix)) continue;
    struct stat st;
    if (::fstatat(dir.fd, entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtim.tv_sec >= limit) {
      continue;
    }
    if (file_system::Unlink_At(dir.fd, entry.Name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Arriving_Body::~Arriving_Body() {
  if (fd_ >= 0) ::close(fd_);
}

bool Arriving_Body::Append(const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    // The descriptor's offset stays at the end: reads take their place.
    const ssize_t n = file_system::Write(fd_, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Undoes a partial write: with size_ 100 and 20 of 50 bytes written, file and offset both
      // return to 100. The error is saved first because the two cleanup calls may overwrite errno.
      const int error = n < 0 ? errno : ENOSPC;
      static_cast<void>(file_system::Truncate(fd_, static_cast<off_t>(size_)));
      static_cast<void>(::lseek(fd_, static_cast<off_t>(size_), SEEK_SET));
      errno = error;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += size;
  return true;
}

bool Arriving_Body::Take(std::string& out, std::size_t most) {
  // With 100 bytes stored, 80 taken and most 64, this gives 20. With nothing unread, out becomes
  // empty and the result is still true.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(most, Unread()));
  out.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(taken_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file ended before size_ said it would; pread sets no errno for that. taken_ has not
      // moved, so no bytes are skipped.
      if (n == 0) errno = EIO;
      out.clear();
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  taken_ += count;
  return true;
}

}  // namespace tw::arriving_body
