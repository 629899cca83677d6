/*
 * Adds lines to the end of a file in three stages: it opens the file, settles what happens to an
 * unfinished last line, then writes. The second stage yields two values that the third works from:
 * keep, the number of old bytes that stay, and lead, a line feed to put before the new lines or
 * nothing. A file with one name is changed in place and cut back to keep on failure; one with
 * several names is replaced by a new file.
 */
#include "core/line_append.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_system.hpp"
#include "core/open_below.hpp"
#include "core/posix_io.hpp"
#include "core/temporary_files.hpp"

namespace tw::line_append {

namespace {

using posix_io::errno_text;
using posix_io::Fd;

constexpr std::size_t k_chunk = 64 * 1024;

// A write may take only part of the data, so the loop goes on with the rest; an interrupted call
// is repeated.
void write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = file_system::Write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Use_Error(errno_text("write", path));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Count bytes of Fd from At.
std::string read_range(int fd, off_t at, off_t count, const std::string& path) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means that the file is shorter than the caller took it to be; it fails
    // here, as the loop would otherwise never end.
    if (n <= 0) throw Use_Error(errno_text("read", path));
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// Where the last line of the first Size bytes of Fd begins: just after the
// last line feed, 0 when there is none.
off_t last_line_start(int fd, off_t size, const std::string& path) {
  // Searches backwards in chunks, so a short tail costs one read however long the file is. With
  // 150000 bytes and no line feed the reads start at 84464, 18928 and 0.
  off_t end = size;
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(k_chunk));
    const std::string chunk = read_range(fd, from, end - from, path);
    const std::size_t feed = chunk.rfind('\n');
    if (feed != std::string::npos) return from + static_cast<off_t>(feed) + 1;
    end = from;
  }
  return 0;
}

// The file of more than one name: its first Keep bytes, Lead and Lines
// under its name, in a file of its own.
File_Stamp write_anew(const std::string& path, int in, const struct stat& st, off_t keep,
                      std::string_view lead, std::string_view lines) {
  const std::string content = read_range(in, 0, keep, path);
  std::string temp;
  Fd out;
  out.fd = temporary_files::Create_Beside(path, temp);
  try {
    // The other names' file keeps its mode; so does the new one.
    static_cast<void>(::fchmod(out.fd, st.st_mode & 07777));
    write_all(out.fd, content, temp);
    write_all(out.fd, lead, temp);
    write_all(out.fd, lines, temp);
    // Flushed whatever Options.Sync says, and before the rename, so that the name does not come to
    // stand for content that is not on disk yet.
    if (file_system::Fsync(out.fd) != 0) throw Use_Error(errno_text("fsync", temp));
    if (file_system::Rename(temp.c_str(), path.c_str()) != 0) {
      throw Use_Error(errno_text("rename", path));
    }
  } catch (...) {
    // Up to the rename the old file is untouched, so removing the temporary file is all the
    // undoing needed.
    file_system::Unlink(temp.c_str());
    throw;
  }
  return Stamp_Of_Open(out.fd);
}

}  // namespace

File_Stamp Append_Lines(const std::string& path, std::string_view lines, const Options& options) {
  Fd out;
  out.fd = file_system::Open_Append(path.c_str(), 0666);
  if (out.fd < 0) {
    const int error = errno;
    if (open_below::Is_Refusal(error)) throw Refused(open_below::Refusal_Text(path, error), error);
    throw Use_Error(errno_text("open", path));
  }
  struct stat st;
  if (::fstat(out.fd, &st) != 0) throw Use_Error(errno_text("fstat", path));
  // The appending descriptor cannot read: the same file, opened again.
  Fd in;
  // Opens the reading descriptor at its first use and keeps it for later calls. The path is looked
  // up a second time here, so device and inode are compared: otherwise the tail of one file could
  // decide what is cut from another.
  const auto reader = [&] {
    if (in.fd >= 0) return in.fd;
    struct stat again;
    in.fd = open_below::Open_Own(path, &again);
    if (in.fd < 0) throw Use_Error(errno_text("open", path));
    if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      errno = ESTALE;
      throw Use_Error(errno_text("open", path));
    }
    return in.fd;
  };
  const off_t size = st.st_size;
  off_t keep = size;
  std::string_view lead;
  if (size > 0) {
    char last = '\n';
    if (::pread(reader(), &last, 1, size - 1) != 1) throw Use_Error(errno_text("read", path));
    if (last != '\n') {
      // For the content "a", line feed, "bc" the size is 4, start is 2 and the tail is "bc".
      // END_IT keeps all 4 bytes and sets lead; CUT_IT sets keep to 2.
      const off_t start = last_line_start(reader(), size, path);
      const std::string tail = read_range(reader(), start, size - start, path);
      if (!options.Judge || options.Judge(tail) == Tail_Rule::END_IT) {
        lead = "\n";
      } else {
        keep = start;
      }
    }
  }
  // Must come before the truncation, which would change the bytes under the other names as well.
  if (st.st_nlink > 1) return write_anew(path, reader(), st, keep, lead, lines);
  if (keep < size && file_system::Truncate(out.fd, keep) != 0) {
    throw Use_Error(errno_text("truncate", path));
  }
  try {
    write_all(out.fd, lead, path);
    write_all(out.fd, lines, path);
    if (options.Sync && file_system::Fsync(out.fd) != 0) {
      throw Use_Error(errno_text("fsync", path));
    }
  } catch (...) {
    // Cutting to keep also removes the lead, and lines whose flush failed. A tail dropped under
    // CUT_IT does not come back.
    file_system::Truncate(out.fd, keep);
    throw;
  }
  return Stamp_Of_Open(out.fd);
}

}  // namespace tw::line_append
