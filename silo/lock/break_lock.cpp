#include "silo/lock/break_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_system.hpp"
#include "core/open_below.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"

namespace tw::break_lock {

namespace {

std::string cannot(const std::string& path, const std::string& reason) {
  return "the break lock " + Quoted(path) + " cannot be had: " + reason;
}

// Takes what stands in Path, not an ordinary file, out of the way, under
// the meta folder's flock and only while Path still holds no ordinary file.
// The warning that says what was done ("" when nothing was: another process
// is at it, or the name holds an ordinary file by now); Trouble when it
// cannot be moved.
std::string clear_name(const std::string& meta_dir, const std::string& path, std::string& trouble) {
  posix_io::Fd folder;
  folder.fd = ::open(meta_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0 || ::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) return "";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  const std::string start =
      Quoted(path) + " stood in the place of the break lock, which must be an ordinary file: ";
  if (S_ISDIR(st.st_mode) && file_system::Rmdir(path.c_str()) == 0) {
    return start + "it was removed, being an empty folder (WRN661)";
  }
  const std::string aside = meta_dir + "/moved-lock_state.break-" + rng::Random_String(6);
  if (file_system::Rename(path.c_str(), aside.c_str()) != 0) {
    trouble = cannot(path, std::string("it is not an ordinary file, and it cannot be moved out "
                                       "of the way: ") +
                               std::strerror(errno));
    return "";
  }
  return start + "it was moved to " + Quoted(aside) + " (WRN661)";
}

// Every user of the silo opens the break lock for reading to lock it, so a
// file this process's user owns is made readable by all, whatever the umask
// it was made under (it holds nothing).
void make_readable_by_all(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  constexpr mode_t k_all_read = S_IRUSR | S_IRGRP | S_IROTH;
  if ((st.st_mode & k_all_read) == k_all_read) return;
  static_cast<void>(::fchmod(fd, (st.st_mode & 07777) | k_all_read));
}

}  // namespace

std::string Path_In(const std::string& meta_dir) { return meta_dir + "/lock_state.break"; }

Taken Take(const std::string& meta_dir) {
  Taken taken;
  const std::string path = Path_In(meta_dir);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    taken.Told = clear_name(meta_dir, path, taken.Trouble);
    if (!taken.Trouble.empty()) return taken;
  }
  posix_io::Fd file;
  file.fd = file_system::Open_Lock(path.c_str(), 0666);
  if (file.fd < 0) {
    taken.Trouble = cannot(path, open_below::Failure_Reason(errno));
    return taken;
  }
  make_readable_by_all(file.fd);
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
    taken.Trouble = errno == EWOULDBLOCK || errno == EINTR
                        ? "the break lock " + Quoted(path) + " is held by another process"
                        : cannot(path, std::strerror(errno));
    return taken;
  }
  struct stat held;
  struct stat named;
  if (::fstat(file.fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    taken.Trouble = cannot(path, "it was replaced while it was being taken");
    return taken;
  }
  taken.Fd = file.fd;
  file.fd = -1;
  return taken;
}

}  // namespace tw::break_lock
