// What a file looked like when it was last read or written: whether it
// existed, its modification and change times, size and inode. Two stamps
// are equal only when the file existed both times with the same times, size
// and inode, or was missing both times; a program that keeps what it parsed
// from a file may use it again while the file's stamp stays equal.
#pragma once

#include <cstdint>
#include <string>

struct stat;

namespace tw {

struct File_Stamp {
  bool Exists = false;
  std::int64_t Mtime_Ns = 0;
  std::int64_t Ctime_Ns = 0;
  std::uint64_t Size = 0;
  std::uint64_t Inode = 0;
  bool operator==(const File_Stamp&) const = default;
};

// The stamp of a file as St describes it (Exists true).
File_Stamp Stamp_From(const struct stat& st);
// The stamp of Path now, through symbolic links (Exists false when it cannot
// be looked at).
File_Stamp Stamp_Of(const std::string& path);
// The stamp of the open file Fd (Exists false when it cannot be looked at).
File_Stamp Stamp_Of_Open(int fd);

}  // namespace tw
