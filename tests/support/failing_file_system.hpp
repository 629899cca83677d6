// A file system for fault-injection tests, put in the place of the one in use
// for its life: it passes every call on to that one (the real system unless
// another replacement was in place, so replacements nest), counts the calls
// (all of them, or only those on files under one folder), and fails one
// chosen call with a chosen errno. A failed call changes nothing, except a
// failed write, which first writes the first half of its bytes, as a disk
// that fills up in the middle of a write would leave them.
//
// Safe to use from several threads (one mutex around the counts).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_system.hpp"

namespace tw::test {

using file_system::Call_Kind;

class Failing_File_System final : public file_system::File_System {
 public:
  // One counted call: its kind and the file it changed (for a write, a
  // truncation or an fsync the file its descriptor was opened on, "<fd N>" when the
  // descriptor was not opened through the seam); for a rename or an exchange
  // the source.
  struct Call {
    Call_Kind Kind;
    std::string Path;
    bool Failed = false;
  };

  // Counts the calls on files under Root (every call when Root is empty).
  explicit Failing_File_System(std::string root = "") : root_(std::move(root)) {}

  // Fails the N-th counted call from now on (from 1; counting only calls of
  // Kind when given) with Error; 0 fails none.
  void Fail(int n, int error, std::optional<Call_Kind> kind = std::nullopt) {
    std::lock_guard lock(mutex_);
    fail_at_ = n;
    error_ = error;
    kind_ = kind;
    seen_ = 0;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether the chosen call came and was failed.
  bool Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

  int Create_Exclusive(const char* path, mode_t mode) override {
    if (fails(Call_Kind::CREATE_EXCLUSIVE, path)) return -1;
    return opened(path, next_.Create_Exclusive(path, mode));
  }
  // One call: its bytes are written when the creation goes through.
  int Create_Exclusive_Holding(const char* path, mode_t mode, std::string_view data) override {
    if (fails(Call_Kind::CREATE_EXCLUSIVE, path)) return -1;
    return opened(path, next_.Create_Exclusive_Holding(path, mode, data));
  }
  int Open_Append(const char* path, mode_t mode) override {
    if (fails(Call_Kind::OPEN_APPEND, path)) return -1;
    return opened(path, next_.Open_Append(path, mode));
  }
  int Open_Write(const char* path, mode_t mode) override {
    if (fails(Call_Kind::OPEN_WRITE, path)) return -1;
    return opened(path, next_.Open_Write(path, mode));
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    if (fails(Call_Kind::WRITE, path_of(fd))) {
      const int error = errno;
      if (size > 1) next_.Write(fd, data, size / 2);
      errno = error;
      return -1;
    }
    return next_.Write(fd, data, size);
  }
  int Truncate(int fd, off_t length) override {
    if (fails(Call_Kind::TRUNCATE, path_of(fd))) return -1;
    return next_.Truncate(fd, length);
  }
  int Fsync(int fd) override {
    if (fails(Call_Kind::FSYNC, path_of(fd))) return -1;
    return next_.Fsync(fd);
  }
  int Rename(const char* from, const char* to) override {
    if (fails(Call_Kind::RENAME, from)) return -1;
    return next_.Rename(from, to);
  }
  int Exchange(const char* from, const char* to) override {
    if (fails(Call_Kind::EXCHANGE, from)) return -1;
    return next_.Exchange(from, to);
  }
  int Unlink(const char* path) override {
    if (fails(Call_Kind::UNLINK, path)) return -1;
    return next_.Unlink(path);
  }
  int Mkdir(const char* path, mode_t mode) override {
    if (fails(Call_Kind::MKDIR, path)) return -1;
    return next_.Mkdir(path, mode);
  }
  int Rmdir(const char* path) override {
    if (fails(Call_Kind::RMDIR, path)) return -1;
    return next_.Rmdir(path);
  }
  // Counted under the path of the entry, its folder's as the system names
  // the descriptor.
  int Unlink_At(int dir_fd, const char* name, int flags) override {
    const Call_Kind kind = (flags & AT_REMOVEDIR) != 0 ? Call_Kind::RMDIR : Call_Kind::UNLINK;
    if (fails(kind, folder_of(dir_fd) + "/" + name)) return -1;
    return next_.Unlink_At(dir_fd, name, flags);
  }

 private:
  static std::string folder_of(int dir_fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size))
                    : "<fd " + std::to_string(dir_fd) + ">";
  }
  std::string path_of(int fd) const {
    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(fd);
    return it == descriptors_.end() ? "<fd " + std::to_string(fd) + ">" : it->second;
  }
  int opened(const char* path, int fd) {
    if (fd >= 0) {
      std::lock_guard lock(mutex_);
      descriptors_[fd] = path;
    }
    return fd;
  }
  bool counted(const std::string& path) const {
    if (root_.empty() || path.rfind("<fd ", 0) == 0) return true;
    return path.size() > root_.size() && path.compare(0, root_.size(), root_) == 0 &&
           path[root_.size()] == '/';
  }
  // Counts the call; true, with errno set, when it is the one to fail.
  bool fails(Call_Kind kind, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!counted(path)) return false;
    calls_.push_back({kind, path});
    if (fail_at_ <= 0 || failed_ || (kind_ && *kind_ != kind)) return false;
    if (++seen_ != fail_at_) return false;
    failed_ = true;
    calls_.back().Failed = true;
    errno = error_;
    return true;
  }

  const std::string root_;
  file_system::File_System& next_ = file_system::Current();
  mutable std::mutex mutex_;
  std::map<int, std::string> descriptors_;
  std::vector<Call> calls_;
  int fail_at_ = 0;
  int error_ = EIO;
  std::optional<Call_Kind> kind_;
  int seen_ = 0;
  bool failed_ = false;
  // Last, so that the seam is in place only once everything above is.
  file_system::Scoped_File_System scope_{*this};
};

}  // namespace tw::test
