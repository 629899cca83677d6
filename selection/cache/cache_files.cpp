#include "selection/cache/cache_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"
#include "selection/cache/file_cache.hpp"

namespace tw::search_cache {

namespace {

using posix_io::errno_text;
using posix_io::Fd;

// Takes a shared lock on the open bucket file Fd (Path, looked at in St):
// true when Path names that file, now locked, so that no replacement writes
// into it while it stays open or mapped (selection/cache/bucket_rewrite.hpp),
// with St as it is now that it is locked; false when Path was given another
// file before the lock was taken. A file system that cannot lock has no
// replacement write into a file in place, so the file is taken unlocked.
bool lock_cache_file(int fd, const std::string& path, struct stat& st) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return true;
  struct stat named;
  if (::stat(path.c_str(), &named) != 0) return errno != ENOENT;
  if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) return false;
  // What a replacement may have written before the lock was taken counts.
  st = named;
  return true;
}

// Opens the bucket file Path for reading into F, locked (lock_cache_file),
// and looks at it (St); false when it does not exist. A file that is not an
// ordinary file of the silo's own sets *Foreign when given (true, F not
// open), else throws Use_Error (ERR616). Throws Use_Error when it cannot be
// opened or looked at.
bool open_cache_file(const std::string& path, Fd& f, struct stat& st, bool* foreign) {
  for (;;) {
    // Neither a link in the file's place nor a pipe that would hold the open.
    f.fd = open_below::Open_Own(path, &st);
    if (f.fd < 0) {
      if (errno == ENOENT) return false;
      if (errno == ELOOP || errno == EINVAL) {
        // A link or a pipe is replaced by a file of the silo's own when the
        // bucket is written; a folder cannot be, and its writes fail, but
        // it is never read either.
        if (foreign != nullptr) {
          *foreign = true;
          return true;
        }
        throw Use_Error(open_below::Refusal_Text(path, errno));
      }
      throw Use_Error(errno_text("open", path));
    }
    if (lock_cache_file(f.fd, path, st)) return true;
    ::close(f.fd);
    f.fd = -1;
  }
}

}  // namespace

const std::string_view Foreign_Bucket_Failure =
    "it is not an ordinary file of the silo's own (a symbolic link, say) and was not read";

UBS Cache_File_Path(const Context_Base_R& ctx, std::int64_t bucket) {
  return paths::Meta_Path(ctx.Silo_Root, "cache1_" + file_cache::Bucket_Name(ctx, bucket));
}

UBS Cachestamp_Path(std::string_view root) { return paths::Meta_Path(root, "cachestamp"); }

bool Read_Cache_File(const std::string& path, UBS& data, File_Stamp& stamp, bool* foreign) {
  data.clear();
  stamp = File_Stamp{};
  if (foreign != nullptr) *foreign = false;
  Fd f;
  struct stat st;
  if (!open_cache_file(path, f, st, foreign)) return false;
  if (f.fd < 0) return true;  // foreign
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(f.fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Use_Error(errno_text("read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  stamp = Stamp_From(st);
  return true;
}

Mapped_Cache_File::~Mapped_Cache_File() { unmap(); }

void Mapped_Cache_File::unmap() {
  if (address_ != nullptr) ::munmap(address_, size_);
  if (fd_ >= 0) ::close(fd_);
  address_ = nullptr;
  size_ = 0;
  fd_ = -1;
  stamp_ = File_Stamp{};
  foreign_ = false;
}

void Mapped_Cache_File::Unlock() const {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

bool Mapped_Cache_File::Map(const std::string& path, bool populate) {
  unmap();
  Fd f;
  struct stat st;
  if (!open_cache_file(path, f, st, &foreign_)) return false;
  if (foreign_) return true;
  stamp_ = Stamp_From(st);
  if (st.st_size == 0) return true;
  const auto size = static_cast<std::size_t>(st.st_size);
  const int flags = MAP_PRIVATE | (populate ? MAP_POPULATE : 0);
  void* address = ::mmap(nullptr, size, PROT_READ, flags, f.fd, 0);
  if (address == MAP_FAILED) throw Use_Error(errno_text("read", path));
  address_ = address;
  size_ = size;
  fd_ = f.fd;
  f.fd = -1;
  return true;
}

void Mapped_Cache_File::Populate() const {
#ifdef MADV_POPULATE_READ
  if (address_ != nullptr) ::madvise(address_, size_, MADV_POPULATE_READ);
#endif
}

UBS Decode_Records(std::string_view data, const std::function<void(TCR&)>& take) {
  Record_Reader reader(data);
  TCR record;  // reused: its texts keep their storage from one record to the next
  while (!reader.At_End()) {
    try {
      reader.Read_Record(record);
    } catch (const std::exception& e) {
      return misc::Exception_Text(e);
    }
    take(record);
  }
  return UBS();
}

UBS Damaged_Bucket_Text(const std::string& path, std::string_view decode_failure, bool read_only) {
  while (decode_failure.ends_with('\n')) decode_failure.remove_suffix(1);
  std::string text = "Cache file " + Quoted(path);
  text += decode_failure.empty() ? " is missing" : " is damaged: " + std::string(decode_failure);
  text += read_only ? "; its tickets are read from their files; the file is not written, since the "
                      "silo is read-only (WRN970)"
                    : "; its tickets are read from their files and the file is written anew "
                      "(WRN970)";
  return text;
}

UBS Rebuild_Failure_Text(const std::string& path, const std::exception& failure) {
  std::string text = misc::Exception_Text(failure);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return "Cannot rebuild the damaged cache file " + Quoted(path) +
         " from the ticket files: " + text + " (ERR888)";
}

Staged_Files::~Staged_Files() {
  for (const auto& s : staged_) file_system::Unlink(s.Temp.c_str());
}

void Staged_Files::Stage(const std::string& path, const std::vector<std::string_view>& pieces) {
  staged_.push_back({misc::Write_Temporary_Beside(path, pieces), path});
}

void Staged_Files::Stage(const std::string& path, std::string_view data) {
  staged_.push_back({misc::Write_Temporary_Beside(path, data), path});
}

void Staged_Files::Commit() {
  while (!staged_.empty()) {
    const Staged& s = staged_.front();
    if (file_system::Rename(s.Temp.c_str(), s.Final.c_str()) != 0) {
      throw Use_Error(errno_text("rename", s.Final));
    }
    staged_.erase(staged_.begin());
  }
}

void Staged_Files::Commit_All() {
  // A mapping keeps the old content when the file is renamed over.
  std::vector<Mapped_Cache_File> old(staged_.size());
  std::vector<char> existed(staged_.size(), 0);
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    existed[i] = old[i].Map(staged_[i].Final) ? 1 : 0;
  }
  std::size_t done = 0;
  for (; done < staged_.size(); ++done) {
    const Staged& s = staged_[done];
    if (file_system::Rename(s.Temp.c_str(), s.Final.c_str()) != 0) break;
  }
  if (done == staged_.size()) {
    staged_.clear();
    return;
  }
  std::string text = errno_text("rename", staged_[done].Final);
  std::string put_back;
  for (std::size_t i = 0; i < done; ++i) {
    const std::string& path = staged_[i].Final;
    try {
      if (existed[i] != 0) {
        const std::string temp = misc::Write_Temporary_Beside(path, old[i].Data());
        if (file_system::Rename(temp.c_str(), path.c_str()) != 0) {
          const std::string failure = errno_text("rename", path);
          file_system::Unlink(temp.c_str());
          throw Use_Error(failure);
        }
      } else if (file_system::Unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw Use_Error(errno_text("unlink", path));
      }
    } catch (const std::exception& e) {
      if (put_back.empty()) put_back = "Cannot put back " + Quoted(path) + ": " + e.what() + "; ";
    }
  }
  // The temporary files renamed are gone; the others are removed by the
  // destructor.
  staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(done));
  mixed_ = !put_back.empty();
  throw Use_Error(put_back + text);
}

UBS Make_Cachestamp_Text() {
  const int first = rng::Random_Natural() % 1000000;
  const int second = rng::Random_Natural() % 1000000;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06d%06d", first, second);
  return UBS(digits, 12);
}

std::string Clear_Cache_Name(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  const std::string start =
      "The folder " + Quoted(path) + " stood in the place of a search cache file: ";
  if (file_system::Rmdir(path.c_str()) == 0) return start + "it was removed, being empty (WRN658)";
  // A name that no reader of the cache takes for one of its files.
  const std::size_t base = path.rfind('/') + 1;
  const std::string aside =
      path.substr(0, base) + "moved-" + path.substr(base) + "-" + rng::Random_String(6);
  if (file_system::Rename(path.c_str(), aside.c_str()) != 0) {
    throw Use_Error("The folder " + Quoted(path) +
                    " stands in the place of a search cache file and cannot be moved out of the "
                    "way: " +
                    std::strerror(errno));
  }
  return start + "it was moved to " + Quoted(aside) + " (WRN658)";
}

File_Stamp Write_Cachestamp(std::string_view root, std::string_view text, std::string* told) {
  const UBS path = Cachestamp_Path(root);
  try {
    const std::string cleared = Clear_Cache_Name(path);
    if (told != nullptr) *told = cleared;
    // The stamp only tells running processes that bucket files changed:
    // after a crash of the machine no process remembers one, and any
    // content, or none, is a valid stamp. So it is not flushed to disk.
    misc::Replace_File(path, text, "\n", misc::Flush::NONE);
  } catch (const std::exception& e) {
    throw Use_Error("the cachestamp " + Quoted(path) + " could not be written: " + e.what());
  }
  return Stamp_Of(path);
}

File_Stamp Read_Cachestamp(std::string_view root, UBS& text, Context_Base_R* tell) {
  const UBS path = Cachestamp_Path(root);
  text.clear();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return File_Stamp{};
  if (S_ISREG(st.st_mode)) {
    try {
      text = misc::Read_Silo_File(UBS(root), path, true);
      return Stamp_From(st);
    } catch (const Use_Error&) {
      // Put in the stamp's place since the look: taken as below.
      if (::lstat(path.c_str(), &st) != 0) return File_Stamp{};
      text.clear();
    }
  }
  if (tell != nullptr) {
    tell->Message(Message_Level::WARNING,
                  "The cache stamp " + Quoted(path) +
                      " is not an ordinary file of the silo's own (a symbolic link, say): it was "
                      "not read, the cache files are checked on their own, and the next change "
                      "writes the stamp anew (WRN649)",
                  Message_Mode::FULL);
  }
  return Stamp_From(st);
}

}  // namespace tw::search_cache
