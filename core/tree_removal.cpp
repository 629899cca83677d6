/*
 * Removes a tree depth first: remove_at looks at a name, unlinks it if it is no folder, and
 * otherwise opens it, lists it, calls itself for each entry and then removes the emptied folder.
 * Remove splits a path into parent folder and name and hands both to Remove_At, which starts the
 * recursion at depth 0. The first failure ends the whole removal, with what went before it already
 * gone.
 */
#include "core/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/file_system.hpp"
#include "core/posix_io.hpp"

namespace tw::tree_removal {

namespace {

// Returns false so that callers can record the failure and return in one expression.
bool fail(Failure& failure, const std::string& path, int error) {
  failure.Path = path;
  failure.Error = error;
  return false;
}

bool remove_at(int parent_fd, const std::string& name, const std::string& path, int depth,
               Failure& failure) {
  struct stat st;
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || fail(failure, path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (file_system::Unlink_At(parent_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    // A folder in its place by now: it is looked at again, once.
    if (errno != EISDIR && errno != EPERM) return fail(failure, path, errno);
    // EPERM is also what some systems answer for unlinking a folder, so only a second look decides
    // whether to go on as for a folder.
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(failure, path, EISDIR);
    }
  }
  // The top folder has depth 0, so folders at depths 0 to 127 are entered and one at 128 is
  // refused, even when empty. Other entries at that depth were already unlinked above.
  if (depth >= Max_Depth) return fail(failure, path, ELOOP);
  posix_io::Fd folder;
  folder.fd = Open_Folder_At(parent_fd, name);
  if (folder.fd < 0) {
    if (errno == ENOENT) return true;
    // No folder any more (a link or a file took its name): removed as such.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (file_system::Unlink_At(parent_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    }
    return fail(failure, path, errno);
  }
  // The names are collected before anything is removed, so the removals cannot disturb the
  // listing. A name added later stays, and makes the removal of the folder itself fail.
  std::vector<Entry> entries;
  if (!List_Entries(folder.fd, entries)) return fail(failure, path, errno);
  for (const Entry& entry : entries) {
    if (!remove_at(folder.fd, entry.Name, path + "/" + entry.Name, depth + 1, failure)) {
      return false;
    }
  }
  ::close(folder.fd);
  folder.fd = -1;
  // The name may hold something else by now; only an empty folder goes.
  if (file_system::Unlink_At(parent_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
    return true;
  }
  return fail(failure, path, errno);
}

}  // namespace

int Open_Folder_At(int parent_fd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting should a pipe have taken the name.
  return ::openat(parent_fd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool List_Entries(int fd, std::vector<Entry>& entries) {
  // closedir also closes the descriptor it was given, so the listing gets a duplicate and the
  // caller keeps Fd.
  const int listing = ::dup(fd);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    if (listing >= 0) ::close(listing);
    errno = error;
    return false;
  }
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  // Kept across closedir, which may change errno.
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool Remove_At(int parent_fd, const std::string& name, const std::string& path, Failure& failure) {
  return remove_at(parent_fd, name, path, 0, failure);
}

bool Remove(const std::string& path, Failure& failure) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/a/b/" gives folder "/a" and name "b"; "/b" gives "/" and "b"; plain "b" gives "." and "b".
  // "/" leaves an empty name and is refused below.
  const std::size_t slash = trimmed.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : trimmed.substr(0, slash);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    return fail(failure, path, EINVAL);
  }
  posix_io::Fd parent;
  parent.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without the parent folder there is nothing to remove, which counts as success.
  if (parent.fd < 0) return errno == ENOENT || fail(failure, path, errno);
  return Remove_At(parent.fd, name, path, failure);
}

}  // namespace tw::tree_removal
