/*
 * Names and creates temporary files beside their targets, and clears away those left behind.
 * Name_Beside writes the form that Is_Temporary_Name recognises, so the two must change together.
 * A sweep lists an open folder, picks entries by name, checks their type and age, and removes them
 * relative to the folder's descriptor. Sweeps collect failures in the Sweep_Result instead of
 * stopping, so one stubborn entry does not keep the others from being removed.
 */
#include "core/temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/posix_io.hpp"
#include "core/tree_removal.hpp"

namespace tw::temporary_files {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool all_alphanumeric(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Whether Name is a lock step's temporary file.
bool is_lock_step_name(std::string_view name) {
  return name.starts_with(".lock_state.tmp-") || name.starts_with(".lock_state.lock.tmp-");
}

// Sweeps the folder open as Fd, named Dir; every look and removal is
// relative to Fd, and folders below are opened relative to it without
// following links, so a folder swapped for a link is never gone into.
void sweep_into(int fd, const std::string& dir, bool recursive, int depth, std::time_t limit,
                Sweep_Result& result) {
  const std::time_t lock_step_limit = std::time(nullptr) - Lock_Step_Stale_Age.count();
  std::vector<tree_removal::Entry> entries;
  if (!tree_removal::List_Entries(fd, entries)) {
    result.Failures.push_back(dir + ": " + std::strerror(errno));
    return;
  }
  for (const auto& [name, type] : entries) {
    const bool temporary = Is_Temporary_Name(name);
    // Only folders and temporaries need a look at their status.
    if (!temporary && (!recursive || type == DT_REG)) continue;
    const std::string path = dir + "/" + name;
    // The link itself is examined, not its target, so a symbolic link is neither a folder nor a
    // regular file here and stays where it is.
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      // A folder is only ever gone into, never removed, even when its own name looks temporary.
      if (!recursive || depth >= tree_removal::Max_Depth) continue;
      posix_io::Fd below;
      below.fd = tree_removal::Open_Folder_At(fd, name);
      if (below.fd >= 0) sweep_into(below.fd, path, true, depth + 1, limit, result);
      continue;
    }
    const std::time_t older_than = is_lock_step_name(name) ? lock_step_limit : limit;
    // The limit is a moment, not an age: a file modified in that very second or later is kept.
    if (!temporary || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec >= older_than) continue;
    // ENOENT counts as removed, because the file is gone whoever deleted it.
    if (file_system::Unlink_At(fd, name.c_str(), 0) == 0 || errno == ENOENT) {
      result.Removed.push_back(path);
    } else {
      result.Failures.push_back(path + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

std::string Name_Beside(const std::string& name) {
  // The process id keeps processes apart and the counter keeps calls within one process apart,
  // across threads too. In process 12 the first call for "/a/b" gives "/a/.b.tmp-12-0".
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + "." + name.substr(base) + ".tmp-" + std::to_string(::getpid()) +
         "-" + std::to_string(counter.fetch_add(1));
}

int Create_Beside(const std::string& name, std::string& temp) {
  // Each attempt draws a new counter value, so a file left by an earlier process with the same id
  // is stepped over. Only EEXIST is tried again, and the 1001st collision raises Use_Error.
  for (int attempt = 0;; ++attempt) {
    temp = Name_Beside(name);
    const int fd = file_system::Create_Exclusive(temp.c_str(), 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 1000) throw Use_Error(posix_io::errno_text("create", temp));
  }
}

bool Is_Temporary_Name(std::string_view name) {
  constexpr std::string_view incoming = ".tw_incoming_";
  if (name.starts_with(incoming)) return all_alphanumeric(name.substr(incoming.size()));
  if (!name.starts_with('.')) return false;
  // ".<name>.tmp-<pid>-<n>"
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return false;
  const std::string_view head = name.substr(0, dash);
  const std::size_t tmp = head.rfind(".tmp-");
  // Searching from the end lets the name itself contain ".tmp-". Requiring tmp > 1 asks for at
  // least one character after the leading dot: ".b.tmp-12-0" has tmp 2 and passes, "..tmp-12-0"
  // has tmp 1 and does not.
  return tmp != std::string_view::npos && tmp > 1 && all_digits(head.substr(tmp + 5));
}

namespace {

// "moved-<name>-<6 letters or digits>".
bool is_moved_aside_name(std::string_view name) {
  // The least size is "moved-", one character of name with its dash, and the six at the end. It
  // also keeps the subtractions below from wrapping round.
  if (!name.starts_with("moved-") || name.size() < 6 + 2 + 6) return false;
  return name[name.size() - 7] == '-' && all_alphanumeric(name.substr(name.size() - 6));
}

}  // namespace

Sweep_Result Sweep_Moved_Aside(const std::string& meta_dir, std::chrono::seconds older_than) {
  Sweep_Result result;
  const std::time_t limit = std::time(nullptr) - older_than.count();
  posix_io::Fd meta;
  meta.fd = ::open(meta_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<tree_removal::Entry> entries;
  if (meta.fd < 0 || !tree_removal::List_Entries(meta.fd, entries)) {
    // A meta folder that does not exist has nothing to sweep, so it is not reported.
    if (errno != ENOENT) result.Failures.push_back(meta_dir + ": " + std::strerror(errno));
    return result;
  }
  for (const tree_removal::Entry& entry : entries) {
    const std::string& name = entry.Name;
    if (!is_moved_aside_name(name)) continue;
    struct stat st;
    // Age is taken from the status change time, which common Linux file systems update on a
    // rename; the modification time may be far older.
    if (::fstatat(meta.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_ctim.tv_sec >= limit) {
      continue;
    }
    const std::string path = meta_dir + "/" + name;
    tree_removal::Failure failure;
    if (tree_removal::Remove_At(meta.fd, name, path, failure)) {
      result.Removed.push_back(path);
    } else {
      result.Failures.push_back(failure.Path + ": " + std::strerror(failure.Error));
    }
  }
  return result;
}

Sweep_Result Sweep(const std::string& dir, bool recursive) {
  Sweep_Result result;
  const std::time_t limit = std::time(nullptr) - Stale_Age.count();
  posix_io::Fd top;
  top.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top.fd < 0) {
    if (errno != ENOENT) result.Failures.push_back(dir + ": " + std::strerror(errno));
    return result;
  }
  // Dir itself is depth 0, and folders at tree_removal::Max_Depth are the last to be swept.
  sweep_into(top.fd, dir, recursive, 0, limit, result);
  return result;
}

Sweep_Result Sweep_Meta(const std::string& meta_dir) {
  // Two passes are needed: Sweep removes regular files only, while Sweep_Moved_Aside takes out
  // whole entries through tree_removal.
  Sweep_Result result = Sweep(meta_dir, false);
  Sweep_Result moved = Sweep_Moved_Aside(meta_dir);
  result.Removed.insert(result.Removed.end(), moved.Removed.begin(), moved.Removed.end());
  result.Failures.insert(result.Failures.end(), moved.Failures.begin(), moved.Failures.end());
  return result;
}

}  // namespace tw::temporary_files
