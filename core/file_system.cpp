#include "core/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/open_below.hpp"
#include "core/posix_io.hpp"
#include "core/temporary_files.hpp"

namespace tw::file_system {

namespace {

class Posix_File_System final : public File_System {
 public:
  int Create_Exclusive(const char* path, mode_t mode) override {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  // The new file is written under a temporary name beside Path (the atomic
  // writer's form, which sweeps know) and then linked to Path, which fails
  // when Path exists: a file that appears under Path holds Data from its first
  // byte. A file system without links gets the plain exclusive creation.
  int Create_Exclusive_Holding(const char* path, mode_t mode, std::string_view data) override {
    if (data.empty()) return Create_Exclusive(path, mode);
    const std::string temp = temporary_files::Name_Beside(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fd;
    // A write cut short leaves the file with fewer bytes, as the contract says.
    static_cast<void>(posix_io::Write_All(fd, data));
    if (::link(temp.c_str(), path) == 0) {
      ::unlink(temp.c_str());
      return fd;
    }
    const int error = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) {
      return File_System::Create_Exclusive_Holding(path, mode, data);
    }
    errno = error;
    return -1;
  }
  int Open_Append(const char* path, mode_t mode) override {
    return open_below::Ordinary_Only(
        ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  }
  int Open_Write(const char* path, mode_t mode) override {
    return open_below::Ordinary_Only(
        ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return ::write(fd, data, size);
  }
  int Truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int Exchange(const char* from, const char* to) override {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
  }
  int Unlink(const char* path) override { return ::unlink(path); }
  int Mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  int Rmdir(const char* path) override { return ::rmdir(path); }
};

constinit Posix_File_System real_system;
constinit std::atomic<File_System*> in_use{&real_system};

}  // namespace

int File_System::Create_Exclusive_Holding(const char* path, mode_t mode, std::string_view data) {
  const int fd = Create_Exclusive(path, mode);
  // A write that fails or is cut short leaves the file with fewer bytes.
  if (fd >= 0 && !data.empty()) static_cast<void>(Write(fd, data.data(), data.size()));
  return fd;
}

int File_System::Open_Write(const char*, mode_t) {
  errno = ENOSYS;
  return -1;
}

int File_System::Open_Lock(const char* path, mode_t mode) {
  return open_below::Ordinary_Only(
      ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
}

int File_System::Unlink_At(int dir_fd, const char* name, int flags) {
  return ::unlinkat(dir_fd, name, flags);
}

int File_System::Exchange(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}

File_System& Real() { return real_system; }

File_System& Current() { return *in_use.load(std::memory_order_acquire); }

Scoped_File_System::Scoped_File_System(File_System& replacement)
    : previous_(in_use.exchange(&replacement, std::memory_order_acq_rel)) {}

Scoped_File_System::~Scoped_File_System() { in_use.store(previous_, std::memory_order_release); }

}  // namespace tw::file_system
