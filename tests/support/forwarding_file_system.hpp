// A file-system seam that hands every call to the real system: tests derive
// from it and override the calls they change (a link planted before an
// open, a file replaced before a rename, the bytes counted).
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_system.hpp"

namespace tw::test {

class Forwarding_File_System : public file_system::File_System {
 public:
  int Create_Exclusive(const char* p, mode_t m) override { return real_.Create_Exclusive(p, m); }
  int Create_Exclusive_Holding(const char* p, mode_t m, std::string_view data) override {
    return real_.Create_Exclusive_Holding(p, m, data);
  }
  int Open_Append(const char* p, mode_t m) override { return real_.Open_Append(p, m); }
  int Open_Write(const char* p, mode_t m) override { return real_.Open_Write(p, m); }
  int Open_Lock(const char* p, mode_t m) override { return real_.Open_Lock(p, m); }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return real_.Write(fd, data, size);
  }
  int Truncate(int fd, off_t length) override { return real_.Truncate(fd, length); }
  int Fsync(int fd) override { return real_.Fsync(fd); }
  int Rename(const char* a, const char* b) override { return real_.Rename(a, b); }
  int Exchange(const char* a, const char* b) override { return real_.Exchange(a, b); }
  int Unlink(const char* p) override { return real_.Unlink(p); }
  int Mkdir(const char* p, mode_t m) override { return real_.Mkdir(p, m); }
  int Rmdir(const char* p) override { return real_.Rmdir(p); }
  int Unlink_At(int fd, const char* n, int f) override { return real_.Unlink_At(fd, n, f); }

 protected:
  file_system::File_System& real_ = file_system::Real();
};

// Refuses every rename of one file (the source From) with EIO, as a file
// system that cannot move it; every other call goes to the real system.
class Refused_Rename final : public Forwarding_File_System {
 public:
  explicit Refused_Rename(std::string from) : from_(std::move(from)) {}
  int Rename(const char* a, const char* b) override {
    if (a != from_) return real_.Rename(a, b);
    errno = EIO;
    return -1;
  }

 private:
  std::string from_;
};

}  // namespace tw::test
