// The calls that change files, behind one replaceable interface: creating a
// file exclusively (also with its first bytes), opening one for appending or
// for writing in place, writing, cutting a file short, flushing to disk,
// renaming (also exchanging two names), removing a file (also by its folder's
// descriptor), and making and removing a directory. Every module of the library
// changes files through these calls only, so a test can put an
// implementation of its own in the place of the real system and make a
// chosen call fail (tests/support/failing_file_system.hpp). Reading, looking
// at files (stat, directory listings, seeking) and closing descriptors stay
// direct.
//
// Each call behaves exactly as the POSIX call it names (the creation with
// first bytes as its open, see there): the same result, -1
// with errno set on failure, nothing thrown, nothing retried (EINTR comes
// back to the caller as it would from the system). Callers keep their own
// failure texts and codes, built from errno as before.
//
// The implementation in use is one process-wide pointer: the real system
// unless a Scoped_File_System has put another in its place. Reading it is one
// atomic load; a call is one indirect call more than the system call, with no
// allocation. Any thread may call at any time; an implementation must itself
// be safe to use from many threads. Only tests replace it, while no other
// thread of theirs changes files.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace tw::file_system {

// The kinds of call, for implementations that count or fail them.
enum class Call_Kind {
  CREATE_EXCLUSIVE,
  OPEN_APPEND,
  WRITE,
  TRUNCATE,
  FSYNC,
  RENAME,
  UNLINK,
  MKDIR,
  RMDIR,
  OPEN_WRITE,
  EXCHANGE
};
inline constexpr int Call_Kind_Count = 11;
inline constexpr std::array<std::string_view, Call_Kind_Count> Call_Kind_Texts = {
    "create", "open-append", "write", "truncate",   "fsync",   "rename",
    "unlink", "mkdir",       "rmdir", "open-write", "exchange"};

class File_System {
 public:
  // open(Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode): a new file,
  // EEXIST when Path exists. Returns the descriptor.
  virtual int Create_Exclusive(const char* path, mode_t mode) = 0;
  // Create_Exclusive, then, when Data is not empty, one write of Data into
  // the new file: a new file that holds its first bytes, for the lock file,
  // whose bytes only tell who holds it. Returns the descriptor, as
  // Create_Exclusive does; a write that fails or is cut short is no failure
  // of the call (the file then holds fewer bytes or none). Implementations
  // that count or fail calls take it for one call of kind CREATE_EXCLUSIVE.
  // The real system writes Data into a new file beside Path first and links
  // that to Path (failing with EEXIST as the exclusive creation does), so the
  // file is never seen under Path without Data, even when the process is
  // killed in between; on a file system without links, as above.
  virtual int Create_Exclusive_Holding(const char* path, mode_t mode, std::string_view data);
  // open(Path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, Mode)
  // of an ordinary file: a symbolic link as Path's last part fails with
  // ELOOP, anything but an ordinary file with EINVAL. Returns the descriptor.
  virtual int Open_Append(const char* path, mode_t mode) = 0;
  // open(Path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, Mode) of an ordinary
  // file, refused as Open_Append is: a file to be written in
  // place, made empty when missing. Returns the descriptor. By default -1
  // with ENOSYS: an implementation that does not give it makes its callers
  // write new files instead.
  virtual int Open_Write(const char* path, mode_t mode);
  // open(Path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, Mode) of an
  // ordinary file, refused as Open_Append is: a file that only carries a
  // flock, made when missing, which a user who may only read it can lock
  // too. By default the real system's call, which implementations that
  // count or fail calls leave alone.
  virtual int Open_Lock(const char* path, mode_t mode);
  // write(Fd, Data, Size) on a descriptor from one of the calls above: the
  // count written, which may be less than Size. (A descriptor of Open_Write
  // is placed with lseek first.)
  virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
  // ftruncate(Fd, Length) on a descriptor from one of the calls above.
  virtual int Truncate(int fd, off_t length) = 0;
  // fsync(Fd) on a descriptor from one of the calls above.
  virtual int Fsync(int fd) = 0;
  // rename(From, To): replaces To atomically.
  virtual int Rename(const char* from, const char* to) = 0;
  // renameat2(From, To, RENAME_EXCHANGE): both must exist; each name then
  // names the other's file, in one atomic step. By default -1 with ENOSYS
  // (callers rename instead), as from a file system that cannot exchange.
  virtual int Exchange(const char* from, const char* to);
  // unlink(Path).
  virtual int Unlink(const char* path) = 0;
  // mkdir(Path, Mode): one directory, whose parent must exist.
  virtual int Mkdir(const char* path, mode_t mode) = 0;
  // rmdir(Path): one empty directory.
  virtual int Rmdir(const char* path) = 0;
  // unlinkat(Dir_Fd, Name, Flags): removes the entry Name of the folder open
  // as Dir_Fd, a file (Flags 0) or an empty folder (AT_REMOVEDIR), never
  // following a link. Implementations that count calls take it for one of
  // kind UNLINK or RMDIR. By default the real system's call.
  virtual int Unlink_At(int dir_fd, const char* name, int flags);

 protected:
  // Never destroyed through this interface; the real system is never
  // destroyed at all, so files may still be changed while the program ends.
  ~File_System() = default;
};

// The real system.
File_System& Real();

// The implementation in use.
File_System& Current();

inline int Create_Exclusive(const char* path, mode_t mode) {
  return Current().Create_Exclusive(path, mode);
}
inline int Create_Exclusive_Holding(const char* path, mode_t mode, std::string_view data) {
  return Current().Create_Exclusive_Holding(path, mode, data);
}
inline int Open_Append(const char* path, mode_t mode) { return Current().Open_Append(path, mode); }
inline int Open_Write(const char* path, mode_t mode) { return Current().Open_Write(path, mode); }
inline int Open_Lock(const char* path, mode_t mode) { return Current().Open_Lock(path, mode); }
inline ssize_t Write(int fd, const void* data, std::size_t size) {
  return Current().Write(fd, data, size);
}
inline int Truncate(int fd, off_t length) { return Current().Truncate(fd, length); }
inline int Fsync(int fd) { return Current().Fsync(fd); }
inline int Rename(const char* from, const char* to) { return Current().Rename(from, to); }
inline int Exchange(const char* from, const char* to) { return Current().Exchange(from, to); }
inline int Unlink(const char* path) { return Current().Unlink(path); }
inline int Mkdir(const char* path, mode_t mode) { return Current().Mkdir(path, mode); }
inline int Rmdir(const char* path) { return Current().Rmdir(path); }
inline int Unlink_At(int dir_fd, const char* name, int flags) {
  return Current().Unlink_At(dir_fd, name, flags);
}

// For tests: Replacement is the implementation in use until this object
// goes; then the one before it is put back. Replacement must outlive the
// object. Not for use while another thread changes files.
class Scoped_File_System {
 public:
  explicit Scoped_File_System(File_System& replacement);
  ~Scoped_File_System();
  Scoped_File_System(const Scoped_File_System&) = delete;
  Scoped_File_System& operator=(const Scoped_File_System&) = delete;

 private:
  File_System* previous_;
};

}  // namespace tw::file_system
