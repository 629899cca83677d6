/*
 * Both ways of looking at a file go through Stamp_From, so a stamp by path and one by descriptor
 * are equal for the same unchanged file.
 */
#include "core/file_stamp.hpp"

#include <sys/stat.h>

namespace tw {

File_Stamp Stamp_From(const struct stat& st) {
  File_Stamp s;
  s.Exists = true;
  // Widened before multiplying; 2 s and 5 ns give 2000000005.
  s.Mtime_Ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.Ctime_Ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.Size = static_cast<std::uint64_t>(st.st_size);
  s.Inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

File_Stamp Stamp_Of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return File_Stamp{};
  return Stamp_From(st);
}

File_Stamp Stamp_Of_Open(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return File_Stamp{};
  return Stamp_From(st);
}

}  // namespace tw
