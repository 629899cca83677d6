#include "silo/lock/outer_lock_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"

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
  int fd = file_system::Create_Exclusive_Holding(path.c_str(), 0644, holder);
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

void delete_file(const std::string& path, bool missing_is_error) {
  if (file_system::Unlink(path.c_str()) == 0) return;
  int error = errno;
  if (error == ENOENT && !missing_is_error) return;
  std::string text =
      "Can't delete lock file " + Quoted(path) + ": " + std::strerror(error) + " (ERR675)";
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) throw Name_Error(text);
  throw Use_Error(text);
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

// Deletes the lock file Path when it is the file Identity names.
void delete_file_named(const std::string& path, const File_Identity& identity) {
  const std::string aside =
      path + ".broken-" + std::to_string(::getpid()) + "-" + rng::Random_String(8);
  if (file_system::Rename(path.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    std::string text =
        "Can't delete lock file " + Quoted(path) + ": " + std::strerror(error) + " (ERR675)";
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) throw Name_Error(text);
    throw Use_Error(text);
  }
  const bool same = is_file(aside, identity);
  // Another holder's fresh file goes back, unless yet another took the name.
  if (same || ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    file_system::Unlink(aside.c_str());
  }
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

void Outer_Lock_Guard::Delete(const std::string& path, const File_Identity& identity) {
  std::unique_lock lock(mutex_);
  admit(lock);
  try {
    delete_file_named(path, identity);
  } catch (...) {
    served(lock);
    throw;
  }
  served(lock);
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
