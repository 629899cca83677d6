/*
 * Reads a whole file into memory and returns its text together with the still open descriptor; a
 * move hands over both, so that the source no longer closes the descriptor.
 */
#include "silo/lock_state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/errors.hpp"
#include "core/posix_io.hpp"

namespace tw::lock_state_file {

Loaded_File::Loaded_File(Loaded_File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), text_(std::move(other.text_)) {
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  other.text_.reset();
}

Loaded_File& Loaded_File::operator=(Loaded_File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    text_ = std::move(other.text_);
    other.text_.reset();
  }
  return *this;
}

void Loaded_File::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Loaded_File Load(const std::string& path) {
  Loaded_File loaded;
  loaded.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (loaded.fd_ < 0) {
    // A missing file gives no text, whereas an empty file gives an empty one.
    if (errno == ENOENT) return loaded;
    throw Use_Error(posix_io::errno_text("open", path));
  }
  struct stat st;
  if (::fstat(loaded.fd_, &st) != 0) throw Use_Error(posix_io::errno_text("size of", path));
  if (!S_ISREG(st.st_mode)) throw Use_Error("open " + path + ": not an ordinary file");
  // The file is a few hundred bytes; its size is only a first guess, and a
  // file that grows meanwhile is read to its end.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    // A read into zero bytes would return 0 and pass for the end of the file. With 300 bytes the
    // buffer has 301: one read fills 300, the next finds the end without growing.
    if (got == text.size()) text.resize(text.size() * 2);
    ssize_t n = ::read(loaded.fd_, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Use_Error(posix_io::errno_text("read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  loaded.text_ = std::move(text);
  return loaded;
}

}  // namespace tw::lock_state_file
