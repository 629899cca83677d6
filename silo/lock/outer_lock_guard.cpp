#include "silo/lock/outer_lock_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/temporary_files.hpp"
#include "silo/lock/break_lock.hpp"

namespace tw::outer_lock {

namespace {

// The file holds Holder's line from its first appearance under its name (it
// is written beside it and linked into place), also when the holder is
// killed while taking it; only a failed write leaves it without its line,
// to the age rule. There is no fsync: a system crash ends every holder, so a line that
// survives it names a process that is gone (or a new one with its id, which
// keeps the file to the age rule), and a line lost or cut short leaves the
// file to the age rule, as files were before they named their holder.
void create_exclusively(const std::string& path, std::string_view holder) {
  int fd = file_system::Create_Exclusive_Holding(path.c_str(), 0666, holder);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  int error = errno;
  if (error == EEXIST) throw Lock_Error("Lock file " + Quoted(path) + " already exists (ERR672)");
  std::string text =
      "Can't create lock file " + Quoted(path) + ": " + std::strerror(error) + " (ERR674)";
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) throw Name_Error(text);
  throw Use_Error(text);
}

// "Can't <Verb> lock file “<path>”: <reason> (ERR675)", a Name_Error for a
// path that names nothing, else a Use_Error.
[[noreturn]] void refuse(const std::string& path, const char* verb, int error) {
  const std::string text = std::string("Can't ") + verb + " lock file " + Quoted(path) + ": " +
                           std::strerror(error) + " (ERR675)";
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) throw Name_Error(text);
  throw Use_Error(text);
}

void delete_file(const std::string& path, bool missing_is_error) {
  if (file_system::Unlink(path.c_str()) == 0) return;
  if (errno == ENOENT && !missing_is_error) return;
  refuse(path, "delete", errno);
}

// Whether Path is the file Identity names.
bool is_file(const std::string& path, const File_Identity& identity) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && st.st_dev == identity.Device &&
              st.st_ino == identity.Inode && st.st_size == identity.Size &&
              st.st_mtim.tv_sec == identity.Modified.tv_sec &&
              st.st_mtim.tv_nsec == identity.Modified.tv_nsec;
  if (same && !identity.Line.empty()) {
    std::string text(identity.Line.size() + 2, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    same = got >= 0 && text.substr(0, static_cast<std::size_t>(got)) == identity.Line + "\n";
  }
  ::close(fd);
  return same;
}

// The device and inode that Path names now (zeros when none).
std::pair<dev_t, ino_t> named(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// On a file system that cannot exchange names: the file is renamed aside to
// a name of this process's own and deleted there when it is the file
// Identity names; another holder's file goes back under its name, and
// stays aside (never deleted) when a third took the name meanwhile.
// True when the file Identity names was deleted.
bool delete_moved_aside(const std::string& path, const File_Identity& identity) {
  const std::string aside = temporary_files::Name_Beside(path);
  if (file_system::Rename(path.c_str(), aside.c_str()) != 0) refuse(path, "break", errno);
  if (is_file(aside, identity)) {
    file_system::Unlink(aside.c_str());
    return true;
  }
  ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  return false;
}

// Under the break lock: exchanges a lock file of this process, holding
// Holder, with what the name holds (one atomic step) and deletes what came
// out when it is the file looked at, the breaker then holding the lock.
// Anything else that came out goes back under the name. On a file system
// that cannot exchange names, Removed tells whether the stale file was
// deleted (the lock then not held: false).
bool break_file_named(const std::string& path, const File_Identity& identity,
                      std::string_view holder, bool& removed) {
  const std::string placeholder = temporary_files::Name_Beside(path);
  // Kept open to the end, so that its inode is not given to another file
  // (a third holder's) should a holder that gives its lock back delete it.
  posix_io::Fd kept;
  kept.fd = ::open(placeholder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (kept.fd < 0) refuse(path, "break", errno);
  // A write cut short leaves the file to the age rule, as a lock file
  // without its line is.
  static_cast<void>(posix_io::Write_All(kept.fd, holder));
  struct stat own;
  const bool known = ::fstat(kept.fd, &own) == 0;
  if (!known || file_system::Exchange(placeholder.c_str(), path.c_str()) != 0) {
    const int error = known ? errno : EIO;
    file_system::Unlink(placeholder.c_str());
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
      removed = delete_moved_aside(path, identity);
      return false;
    }
    refuse(path, "break", error);
  }
  // The placeholder's name now names what the lock file's name held.
  if (is_file(placeholder, identity)) {
    file_system::Unlink(placeholder.c_str());
    return true;
  }
  // Another holder's file: back under its name, unless it gave the lock back.
  const std::pair<dev_t, ino_t> ours{own.st_dev, own.st_ino};
  if (named(path) == ours && file_system::Exchange(placeholder.c_str(), path.c_str()) == 0) {
    file_system::Unlink(placeholder.c_str());  // the placeholder, out again
    return false;
  }
  file_system::Unlink(placeholder.c_str());
  return false;
}

}  // namespace

void Outer_Lock_Guard::admit(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return !locked_ && now_serving_ == ticket; });
}

void Outer_Lock_Guard::served(std::unique_lock<std::mutex>&) {
  ++now_serving_;
  turn_.notify_all();
}

void Outer_Lock_Guard::Lock(const std::string& path, std::string_view holder) {
  std::unique_lock lock(mutex_);
  admit(lock);
  try {
    create_exclusively(path, holder);
  } catch (...) {
    served(lock);
    throw;
  }
  locked_ = true;
  served(lock);
}

void Outer_Lock_Guard::Unlock(const std::string& path) {
  std::unique_lock lock(mutex_);
  if (!locked_) {
    throw Program_Error("Outer lock released but not held in this process (ERR673)");
  }
  locked_ = false;
  turn_.notify_all();
  delete_file(path, false);
}

Outer_Lock_Guard::Break_Result Outer_Lock_Guard::Break(const std::string& path,
                                                       const File_Identity& identity,
                                                       std::string_view holder) {
  std::unique_lock lock(mutex_);
  admit(lock);
  Break_Result result;
  try {
    break_lock::Taken breaking = break_lock::Take(path.substr(0, path.rfind('/')));
    posix_io::Fd held;
    held.fd = breaking.Fd;
    result.Trouble = std::move(breaking.Trouble);
    result.Told = std::move(breaking.Told);
    // Only the file seen stale is broken: one that took the name since, as
    // a breaker that came first left it, is another holder's.
    result.Taken = held.fd >= 0 && is_file(path, identity) &&
                   break_file_named(path, identity, holder, result.Removed);
  } catch (...) {
    served(lock);
    throw;
  }
  if (result.Taken) locked_ = true;
  served(lock);
  return result;
}

bool Outer_Lock_Guard::Locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

int Outer_Lock_Guard::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(next_ticket_ - now_serving_);
}

Outer_Lock_Guard& The_Outer_Lock_Guard() {
  static Outer_Lock_Guard guard;
  return guard;
}

}  // namespace tw::outer_lock
