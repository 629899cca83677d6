#include "silo/lock_state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.hpp"
#include "core/posix_io.hpp"

namespace tw::lock_state_file {

namespace {

struct Loaded {
  posix_io::Fd file;
  std::optional<std::string> text;
};

thread_local Loaded loaded;

}  // namespace

std::optional<std::string> Load(const std::string& path) {
  Release_Loaded();
  posix_io::Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Use_Error(posix_io::errno_text("open", path));
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0) throw Use_Error(posix_io::errno_text("size of", path));
  if (!S_ISREG(st.st_mode)) throw Use_Error("open " + path + ": not an ordinary file");
  std::string text;
  // The file is a few hundred bytes; the size is only a first guess, a file
  // that grows meanwhile is read to its end.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() * 2);
    ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Use_Error(posix_io::errno_text("read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  loaded.text = text;
  std::swap(loaded.file.fd, file.fd);
  return text;
}

bool Differs_From_Loaded(std::string_view text) { return !loaded.text || *loaded.text != text; }

void Release_Loaded() {
  loaded.text.reset();
  if (loaded.file.fd >= 0) {
    ::close(loaded.file.fd);
    loaded.file.fd = -1;
  }
}

}  // namespace tw::lock_state_file
