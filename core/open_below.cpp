#include "core/open_below.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/errors.hpp"

namespace tw::open_below {

namespace {

constexpr int k_file_flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The part of Path below Root, or nothing when Path does not lie below it.
std::optional<std::string_view> below(const std::string& root, const std::string& path) {
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  if (root.empty() || !path.starts_with(prefix)) return std::nullopt;
  return std::string_view(path).substr(prefix.size());
}

// Opens Root, then each folder of Rest from the top without following a
// link: all of Rest's parts, or all but the last one, which goes to Last.
// The last folder's descriptor, or -1 with errno (ENOTDIR for a link,
// EINVAL for "..").
int open_folders(const std::string& root, std::string_view rest, bool all, std::string& last) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (dir >= 0) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const std::size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part == "..") {
      ::close(dir);
      errno = EINVAL;
      return -1;
    }
    if (!all && rest.find_first_not_of('/') == std::string_view::npos) {
      last = std::move(part);
      break;
    }
    const int next = ::openat(dir, part.c_str(), k_folder_flags);
    const int error = errno;
    ::close(dir);
    // A link in place of a folder fails as a folder that is none.
    errno = error == ELOOP ? ENOTDIR : error;
    dir = next;
  }
  return dir;
}

// Whether Rest has a part "..".
bool climbs(std::string_view rest) {
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t slash = std::min(rest.find('/', at), rest.size());
    if (rest.substr(at, slash - at) == "..") return true;
    at = slash + 1;
  }
  return false;
}

// Opens Path with Flags in one step when no part of it, from the top, is a
// symbolic link (openat2 with RESOLVE_NO_SYMLINKS): the descriptor, or -1.
// A missing part gives ENOENT; any other failure (a link anywhere, Root
// reached through one, a system without openat2) is for the walk from Root
// to tell apart, which gives -1 with errno 0 here.
int open_without_links(const std::string& path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOENT) errno = 0;
  return -1;
}

}  // namespace

int Open_Read(const std::string& root, const std::string& path, struct stat* st) {
  const std::optional<std::string_view> rest = below(root, path);
  if (!rest) return Open_Own(path, st);
  if (!climbs(*rest)) {
    const int fd = open_without_links(path, k_file_flags);
    if (fd >= 0 || errno == ENOENT) return Ordinary_Only(fd, st);
  }
  std::string last;
  const int dir = open_folders(root, *rest, false, last);
  if (dir < 0) return -1;
  const int fd = Ordinary_Only(::openat(dir, last.c_str(), k_file_flags), st);
  const int error = errno;
  ::close(dir);
  errno = error;
  return fd;
}

int Open_Own(const std::string& path, struct stat* st) {
  return Ordinary_Only(::open(path.c_str(), k_file_flags), st);
}

bool Is_Folder_Below(const std::string& root, const std::string& path) {
  const std::optional<std::string_view> rest = below(root, path);
  if (rest && !climbs(*rest)) {
    const int fd = open_without_links(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno == ENOENT) return false;
  }
  std::string last;
  const int dir =
      rest ? open_folders(root, *rest, true, last) : ::open(path.c_str(), k_folder_flags);
  if (dir < 0) {
    if (errno == ELOOP) errno = ENOTDIR;
    return false;
  }
  ::close(dir);
  return true;
}

void Require_Folder_Below(const std::string& root, const std::string& path) {
  if (Is_Folder_Below(root, path) || !Is_Refusal(errno)) return;
  throw Use_Error("The silo folder \xE2\x80\x9C" + path +
                  "\xE2\x80\x9D is not a folder of the silo's own: " + Failure_Reason(errno) +
                  "; nothing in it was read or written (ERR617)");
}

int Ordinary_Only(int fd, struct stat* st) {
  if (fd < 0) return fd;
  struct stat own;
  if (st == nullptr) st = &own;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string Failure_Reason(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link";
    case ENOTDIR:
      return "a folder of its path is a symbolic link or no folder";
    case EINVAL:
      return "it is not an ordinary file";
    default:
      return std::strerror(error);
  }
}

std::string Refusal_Text(const std::string& path, int error) {
  return "The file \xE2\x80\x9C" + path +
         "\xE2\x80\x9D is not a file of the silo's own: " + Failure_Reason(error) +
         "; it was neither read nor written (ERR616)";
}

bool Is_Refusal(int error) { return error == ELOOP || error == ENOTDIR || error == EINVAL; }

}  // namespace tw::open_below
