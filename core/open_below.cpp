#include "core/open_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tw::open_below {

namespace {

constexpr int k_file_flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

int Open_Read(const std::string& root, const std::string& path) {
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  if (root.empty() || !path.starts_with(prefix)) {
    return Ordinary_Only(::open(path.c_str(), k_file_flags));
  }
  std::string_view rest = std::string_view(path).substr(prefix.size());
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  for (;;) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    if (part == "..") {
      ::close(dir);
      errno = EINVAL;
      return -1;
    }
    if (slash == std::string_view::npos) {
      const int fd = Ordinary_Only(::openat(dir, part.c_str(), k_file_flags));
      const int error = errno;
      ::close(dir);
      errno = error;
      return fd;
    }
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (next < 0) {
      // A link in place of a folder fails as a folder that is none.
      errno = error == ELOOP ? ENOTDIR : error;
      return -1;
    }
    dir = next;
    rest.remove_prefix(slash + 1);
  }
}

bool Is_Folder_Below(const std::string& root, const std::string& path) {
  // The folder's own name opened as a folder without following a link: the
  // same walk as a file's, one part deeper.
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (root.empty() || !path.starts_with(prefix)) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
      if (errno == ELOOP) errno = ENOTDIR;
      return false;
    }
    ::close(fd);
    return true;
  }
  std::string_view rest = std::string_view(path).substr(prefix.size());
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  while (!rest.empty()) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const std::size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    const int next = part == ".." ? -1 : ::openat(dir, part.c_str(), flags);
    const int error = part == ".." ? EINVAL : errno;
    ::close(dir);
    if (next < 0) {
      errno = error == ELOOP ? ENOTDIR : error;
      return false;
    }
    dir = next;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  ::close(dir);
  return true;
}

int Ordinary_Only(int fd) {
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

bool Is_Refusal(int error) { return error == ELOOP || error == ENOTDIR || error == EINVAL; }

}  // namespace tw::open_below
