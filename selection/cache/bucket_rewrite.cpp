#include "selection/cache/bucket_rewrite.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "selection/cache/cache_files.hpp"

namespace tw::search_cache {

namespace {

using posix_io::errno_text;
using posix_io::Fd;

constexpr std::size_t k_page = 4096;

// What the spare holds, mapped for reading while it is compared.
class Spare_Map {
 public:
  Spare_Map(int fd, std::size_t size) : size_(size) {
    if (size == 0) return;
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address != MAP_FAILED) address_ = static_cast<const char*>(address);
  }
  ~Spare_Map() {
    if (address_ != nullptr) ::munmap(const_cast<char*>(address_), size_);
  }
  Spare_Map(const Spare_Map&) = delete;
  Spare_Map& operator=(const Spare_Map&) = delete;

  // Whether comparing with the spare pays: it is mapped and nearly all of
  // it is in memory. Pages read from the disk only to be compared cost more
  // than writing them.
  bool Worth_Comparing() const {
    if (address_ == nullptr) return false;
    std::vector<unsigned char> resident((size_ + k_page - 1) / k_page);
    if (::mincore(const_cast<char*>(address_), size_, resident.data()) != 0) return false;
    const auto in_memory = std::count_if(resident.begin(), resident.end(),
                                         [](unsigned char r) { return (r & 1) != 0; });
    return static_cast<std::size_t>(in_memory) * 10 >= resident.size() * 9;
  }
  // Whether the spare holds Bytes at Offset.
  bool Holds(std::size_t offset, std::string_view bytes) const {
    return offset + bytes.size() <= size_ &&
           std::memcmp(address_ + offset, bytes.data(), bytes.size()) == 0;
  }

 private:
  std::size_t size_;
  const char* address_ = nullptr;
};

// Calls Take(page, offset, part) for each part of Pieces that lies within
// one page of the whole, in order: Offset is where the part starts in the
// whole.
template <typename Take>
void each_page_part(const std::vector<std::string_view>& pieces, Take take) {
  std::size_t offset = 0;
  for (const std::string_view piece : pieces) {
    std::size_t at = 0;
    while (at < piece.size()) {
      const std::size_t page = (offset + at) / k_page;
      const std::size_t end = std::min(piece.size(), (page + 1) * k_page - offset);
      take(page, offset + at, piece.substr(at, end - at));
      at = end;
    }
    offset += piece.size();
  }
}

// Writes of more than this much are made in pieces of it, each handed to
// the disk as soon as it is written (sync_file_range), so that the disk
// writes while the next piece is copied and the flush that follows has
// less left to wait for. Only a hint: the flush decides.
constexpr std::size_t k_piece = std::size_t{1} << 20;

void write_at(int fd, std::size_t offset, std::string_view data, const std::string& name) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw Use_Error(errno_text("write", name));
  }
  const bool in_pieces = data.size() > k_piece;
  while (!data.empty()) {
    const std::size_t size = in_pieces ? std::min(data.size(), k_piece) : data.size();
    const ssize_t n = file_system::Write(fd, data.data(), size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Use_Error(errno_text("write", name));
    }
    if (in_pieces) {
      ::sync_file_range(fd, static_cast<off_t>(offset), n, SYNC_FILE_RANGE_WRITE);
      offset += static_cast<std::size_t>(n);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the pages of Pieces that the spare Fd (Size bytes) does not hold
// already, and cuts off what it holds beyond them; at least one page is
// written, so that the file's times show the change.
void write_differences(int fd, std::size_t size, const std::vector<std::string_view>& pieces,
                       const std::string& name) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  const std::size_t pages = (total + k_page - 1) / k_page;
  std::vector<char> changed(pages, 1);
  {
    const Spare_Map spare(fd, size);
    if (spare.Worth_Comparing()) {
      std::fill(changed.begin(), changed.end(), 0);
      each_page_part(pieces, [&](std::size_t page, std::size_t offset, std::string_view part) {
        if (changed[page] == 0 && !spare.Holds(offset, part)) changed[page] = 1;
      });
      if (pages > 0 && std::find(changed.begin(), changed.end(), 1) == changed.end()) {
        changed.back() = 1;
      }
    }
  }
  // Neighbouring changed parts are written in one call.
  std::size_t run_offset = 0;
  std::string_view run;
  const auto flush = [&] {
    if (!run.empty()) write_at(fd, run_offset, run, name);
    run = {};
  };
  each_page_part(pieces, [&](std::size_t page, std::size_t offset, std::string_view part) {
    if (changed[page] == 0) {
      flush();
      return;
    }
    if (!run.empty() && run.data() + run.size() == part.data()) {
      run = std::string_view(run.data(), run.size() + part.size());
    } else {
      flush();
      run_offset = offset;
      run = part;
    }
  });
  flush();
  if (size > total && file_system::Truncate(fd, static_cast<off_t>(total)) != 0) {
    throw Use_Error(errno_text("truncate", name));
  }
}

// Whether an open of the spare that failed with Error means only that it
// cannot be written in place here: a file system or a file that does not
// allow it. Other failures (a failing disk) fail the replacement.
bool open_refused(int error) {
  return error == ENOSYS || error == EACCES || error == EPERM || error == EISDIR ||
         error == ELOOP || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EINVAL;
}

// What the spare's name held when it could not be written in place.
enum class Spare_Refusal {
  NONE,     // nothing, or a file that cannot be used now (a reader holds it)
  FOREIGN,  // no ordinary file (a link, a folder)
  SHARED,   // an ordinary file with another name too (a hard-link backup's
            // copy, which must not change)
};

// The spare of Path opened for writing in place and locked, or -1 when it
// cannot be used: it is not an ordinary file of one name (Refusal says
// which), a reader holds it, or the file system cannot open it so or lock
// it. Throws Use_Error when the open fails otherwise.
int open_spare(const std::string& spare, Spare_Refusal& refusal) {
  refusal = Spare_Refusal::NONE;
  struct stat before;
  const bool existed = ::lstat(spare.c_str(), &before) == 0;
  if (existed && !S_ISREG(before.st_mode)) {
    refusal = Spare_Refusal::FOREIGN;
    return -1;
  }
  if (existed && before.st_nlink != 1) {
    refusal = Spare_Refusal::SHARED;
    return -1;
  }
  Fd f;
  f.fd = file_system::Open_Write(spare.c_str(), 0666);
  if (f.fd < 0) {
    if (errno == ELOOP || errno == EINVAL) refusal = Spare_Refusal::FOREIGN;
    if (open_refused(errno)) return -1;
    throw Use_Error(errno_text("open", spare));
  }
  if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return -1;
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (existed && (st.st_dev != before.st_dev || st.st_ino != before.st_ino))) {
    refusal = Spare_Refusal::FOREIGN;
    return -1;
  }
  if (st.st_nlink != 1) {
    refusal = Spare_Refusal::SHARED;
    return -1;
  }
  const int fd = f.fd;
  f.fd = -1;
  return fd;
}

// Whether an exchange that failed with Error may be made a rename: the
// bucket file does not exist yet, or the file system cannot exchange.
bool rename_instead(int error) {
  return error == ENOENT || error == EINVAL || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// Warning lines First and Then, joined by a line feed ("" for none).
std::string joined(const std::string& first, const std::string& then) {
  if (first.empty()) return then;
  return then.empty() ? first : first + "\n" + then;
}

// Whether Path names the file open as Fd.
bool names_file(const std::string& path, int fd) {
  struct stat named;
  struct stat open;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Writes Pieces to a new temporary file beside Path and renames it over
// Path: true when Path then names that file. Throws Use_Error when the write
// or the rename fails (the temporary file removed).
bool install_new_file(const std::string& path, const std::vector<std::string_view>& pieces) {
  const std::string temp = misc::Write_Temporary_Beside(path, pieces);
  Fd written;
  written.fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file_system::Rename(temp.c_str(), path.c_str()) != 0) {
    const std::string text = errno_text("rename", path);
    file_system::Unlink(temp.c_str());
    throw Use_Error(text);
  }
  return written.fd >= 0 && names_file(path, written.fd);
}

// Installs Pieces as Path through new files, a few times over while
// another process puts something else in their place meanwhile; the
// warning that says so ("" when the first one holds).
std::string install_checked(const std::string& path, const std::vector<std::string_view>& pieces,
                            bool replaced_before) {
  bool replaced = replaced_before;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (install_new_file(path, pieces)) {
      return replaced ? "The cache file " + Quoted(path) +
                            " was replaced by another file while it was written (a link, say): "
                            "it was written anew (WRN628)"
                      : "";
    }
    replaced = true;
  }
  throw Use_Error("The cache file " + Quoted(path) +
                  " was replaced by another file each time it was written (ERR629)");
}

}  // namespace

std::string Spare_Path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".spare";
}

std::string Replace_Bucket_File(const std::string& path,
                                const std::vector<std::string_view>& pieces) {
  const std::string spare = Spare_Path(path);
  // A folder in either name is taken out of the way first: nothing can be
  // renamed over it.
  std::string told = joined(Clear_Cache_Name(path), Clear_Cache_Name(spare));
  // A bucket that is no ordinary file (a link put in its place) is replaced
  // by a new file, never exchanged: its name would pass to the spare.
  struct stat bucket;
  if (::lstat(path.c_str(), &bucket) == 0 && !S_ISREG(bucket.st_mode)) {
    return joined(told, install_checked(path, pieces, false));
  }
  Fd f;
  Spare_Refusal refusal;
  f.fd = open_spare(spare, refusal);
  if (refusal != Spare_Refusal::NONE) {
    // Removing a link removes the link only, and a spare that another name
    // shares (a hard-link backup of the silo) is left to that name, quietly:
    // the next replacement makes a spare of its own.
    file_system::Unlink(spare.c_str());
  }
  if (refusal == Spare_Refusal::FOREIGN) {
    told = joined(told, "The cache file " + Quoted(spare) +
                            " is not an ordinary file (a link, say): it was removed unread and "
                            "unwritten (WRN602)");
  }
  if (f.fd >= 0) {
    struct stat st;
    if (::fstat(f.fd, &st) != 0) throw Use_Error(errno_text("stat", spare));
    write_differences(f.fd, static_cast<std::size_t>(st.st_size), pieces, spare);
    if (file_system::Fsync(f.fd) != 0) throw Use_Error(errno_text("fsync", spare));
    // The lock is held until the names are exchanged: a reader that opened
    // this file while it was the bucket and locks it only now finds it the
    // bucket again, whole, or no longer named so, and opens the bucket anew.
    if (file_system::Exchange(spare.c_str(), path.c_str()) != 0 &&
        (!rename_instead(errno) || file_system::Rename(spare.c_str(), path.c_str()) != 0)) {
      throw Use_Error(errno_text("rename", path));
    }
    // The names are exchanged, not the files: another process that may
    // write the folder could have put something else (a link) under the
    // spare's name since it was opened. The bucket is then written anew.
    if (names_file(path, f.fd)) return told;
    return joined(told, install_checked(path, pieces, true));
  }
  return joined(told, install_checked(path, pieces, false));
}

}  // namespace tw::search_cache
