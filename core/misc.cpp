/*
 * Reads, replaces and appends to whole files, makes directories and offers byte-wise text helpers.
 * The readers share read_whole, which takes a silo root or none. A replacement runs through
 * Replace_File to Write_Temporary_Beside, which fills a new file that a rename then puts in place,
 * so readers of the name do not meet half-written contents. The inner steps throw Use_Error with
 * the failing call's text, and several public functions wrap that in a Program_Error with a code
 * of their own.
 */
#include "core/misc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/open_below.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "core/temporary_files.hpp"

namespace tw::misc {

namespace {

using posix_io::errno_text;
using posix_io::Fd;

// A write may take fewer bytes than offered, so the view shrinks by what was taken: if 4 of 10
// bytes go out, the next call offers 6. A call interrupted by a signal is repeated with the same
// bytes.
void write_all(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = file_system::Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Use_Error(errno_text("write", name));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A file that replaces another keeps the permissions of the one it
// replaces, so that a user whose umask is stricter than his group's does
// not make a shared silo's files unreadable to the others.
void keep_mode_of(const std::string& name, int fd) {
  struct stat old;
  struct stat made;
  // lstat looks at the name itself, so a link in its place, like a missing file, leaves the new
  // file's mode as it was made.
  if (::lstat(name.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::fstat(fd, &made) != 0) return;
  // Only the nine permission bits carry over: an old mode of 04664 gives 0664.
  const mode_t mode = old.st_mode & 0777;
  if ((made.st_mode & 07777) != mode) static_cast<void>(::fchmod(fd, mode));
}

}  // namespace

std::string Write_Temporary_Beside(const std::string& name, std::string_view data,
                                   std::string_view tail, Flush flush) {
  return Write_Temporary_Beside(name, std::vector<std::string_view>{data, tail}, flush);
}

std::string Write_Temporary_Beside(const std::string& name,
                                   const std::vector<std::string_view>& pieces, Flush flush) {
  std::string temp;
  Fd f;
  f.fd = temporary_files::Create_Beside(name, temp);
  try {
    keep_mode_of(name, f.fd);
    for (const std::string_view piece : pieces) write_all(f.fd, piece, temp);
    // The flush must come before the caller's rename; otherwise a crash of the machine could leave
    // the name on a file whose bytes never reached the disk.
    if (flush == Flush::TO_DISK && file_system::Fsync(f.fd) != 0) {
      throw Use_Error(errno_text("fsync", temp));
    }
    int fd = f.fd;
    // Given up before the close, so that the descriptor is not closed a second time when f goes
    // out of scope. The close is done by hand because some file systems report a failed write only
    // there.
    f.fd = -1;
    if (::close(fd) != 0) throw Use_Error(errno_text("close", temp));
  } catch (...) {
    file_system::Unlink(temp.c_str());
    throw;
  }
  return temp;
}

namespace {

// Read_Whole_File and Read_Silo_File: the whole contents of the file Name,
// opened below Root without following a link, or (Root null) as it is found.
UBS read_whole(const std::string* root, const std::string& name, bool strip_line_end,
               bool empty_on_failure, std::uint64_t most = UINT64_MAX, std::string_view what = {}) {
  Fd f;
  struct stat st;
  if (root != nullptr) {
    f.fd = open_below::Open_Read(*root, name, &st);
    if (f.fd < 0 && open_below::Is_Refusal(errno)) {
      throw Use_Error(open_below::Refusal_Text(name, errno));
    }
    // Worded as in the branch without a root, so a missing file reads the same from either reader.
    if (f.fd < 0) throw Name_Error(errno_text("size of", name));
  } else {
    if (::stat(name.c_str(), &st) != 0) throw Name_Error(errno_text("size of", name));
    if (!S_ISREG(st.st_mode)) throw Name_Error("size of " + name + ": not an ordinary file");
  }
  // With most at 1000, a file of 1000 bytes passes and one of 1001 is refused. The default,
  // UINT64_MAX, refuses nothing.
  if (static_cast<std::uint64_t>(st.st_size) > most) {
    throw Range_Error("The " + std::string(what) + " " + Quoted(name) + " holds " +
                      std::to_string(st.st_size) + " bytes, more than the " + std::to_string(most) +
                      " it may: it was not read (ERR627)");
  }
  if (st.st_size > 2147483647) throw Range_Error("size of " + name + " above 2147483647 bytes");
  // Without a root, an empty file returns here before it is opened, so one that the process may
  // not read still gives the empty text.
  if (st.st_size == 0) return UBS();
  UBS result;
  try {
    result.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    // Thrown outside the try block below, so empty_on_failure does not turn a lack of memory into
    // an empty text.
    throw Storage_Error(
        "Read_Whole_File raised storage error -- probably trying to read a file that's too "
        "large. (ERR018)");
  }
  try {
    if (f.fd < 0) {
      // Something put in the file's place since the look (a pipe, say)
      // neither holds the open nor is read.
      f.fd = open_below::Ordinary_Only(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      if (f.fd < 0) throw Use_Error(errno_text("open", name));
    }
    std::size_t got = 0;
    // A read may return less than asked, so the loop goes on until the size seen earlier is
    // reached or the file ends. A file that shrank meanwhile gives the shorter text; bytes added
    // past that size are not read.
    while (got < result.size()) {
      ssize_t n = ::read(f.fd, result.data() + got, result.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Use_Error(errno_text("read", name));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    result.resize(got);
  } catch (const std::exception& e) {
    if (empty_on_failure) return UBS();
    throw Program_Error("Read_Whole_File got exception " + Exception_Text(e) + " (ERR273)");
  }
  // At most one line end goes: "ab\r\n" gives "ab", "ab\n\n" gives "ab\n", and a lone final
  // carriage return stays.
  if (strip_line_end && !result.empty() && result.back() == '\n') {
    result.pop_back();
    if (!result.empty() && result.back() == '\r') result.pop_back();
  }
  return result;
}

}  // namespace

UBS Read_Whole_File(const std::string& name, bool strip_line_end, bool empty_on_failure) {
  return read_whole(nullptr, name, strip_line_end, empty_on_failure);
}

UBS Read_Silo_File(const std::string& root, const std::string& name, bool strip_line_end,
                   bool empty_on_failure) {
  return read_whole(&root, name, strip_line_end, empty_on_failure);
}

UBS Read_Silo_File_At_Most(const std::string& root, const std::string& name, std::uint64_t most,
                           std::string_view what) {
  return read_whole(&root, name, false, false, most, what);
}

void Replace_File(const std::string& name, std::string_view data, std::string_view tail,
                  Flush flush) {
  std::string temp = Write_Temporary_Beside(name, data, tail, flush);
  if (file_system::Rename(temp.c_str(), name.c_str()) != 0) {
    // The text is made before the Unlink, which may change errno.
    std::string text = errno_text("rename", name);
    file_system::Unlink(temp.c_str());
    throw Use_Error(text);
  }
}

void Write_Whole_File(const std::string& name, std::string_view contents, Flush flush) {
  try {
    // The line feed travels as the tail piece, so the contents need not be copied to add it.
    Replace_File(name, contents, "\n", flush);
  } catch (const std::exception& e) {
    throw Program_Error("Write_Whole_File got exception " + Exception_Text(e) + " (ERR271)");
  }
}

void Write_Whole_File_Binary(const std::string& name, std::string_view data) {
  try {
    Replace_File(name, data, "");
  } catch (...) {
    rewrite::Put_Line("Exception in Write_Whole_File_Binary");
    throw;
  }
}

void Append_To_File(const std::string& name, std::string_view line,
                    const line_append::Tail_Judge& judge) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  try {
    line_append::Append_Lines(name, buffer, {judge, false});
  } catch (const line_append::Refused&) {
    throw;
  } catch (const std::exception& e) {
    throw Program_Error("Append_To_File got exception " + Exception_Text(e) + " (ERR272)");
  }
}

// Works from the path upwards by recursion: for "a/b/c" with only "a" present, the inner call
// makes "a/b", then this one makes "a/b/c".
void Make_Directory_With_Parents(const std::string& path) {
  try {
    // These names end the recursion, since "/" and "." would come out as their own parents.
    if (path == "/" || path == "." || path == "..") {
      throw Use_Error("no containing directory of " + path);
    }
    std::string parent;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      parent = ".";
    } else {
      // Repeated slashes are dropped: "a//b" gives the parent "a", and "/x" gives an empty text,
      // which then becomes "/".
      parent = path.substr(0, slash);
      while (!parent.empty() && parent.back() == '/') parent.pop_back();
      if (parent.empty()) parent = "/";
    }
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        throw Program_Error("Expected \xE2\x80\x9C" + parent +
                            "\xE2\x80\x9D to be a directory, but it isn't (ERR073)");
      }
    } else {
      Make_Directory_With_Parents(parent);
    }
    // EEXIST counts as success, because another process may make the directory between the stat
    // and the mkdir.
    if (::stat(path.c_str(), &st) != 0 && file_system::Mkdir(path.c_str(), 0777) != 0 &&
        errno != EEXIST) {
      throw Use_Error(errno_text("mkdir", path));
    }
  } catch (...) {
    rewrite::Put_Line("Exception in Make_Directory_With_Parents, Path=" + path);
    throw;
  }
}

// The closing line feed is part of the result, so a wrapping message such as Write_Whole_File's
// has it just before its code.
UBS Exception_Text(const std::exception& e) {
  // A damaged file's text is for people and names the file: no kind.
  if (dynamic_cast<const Damaged_File*>(&e) != nullptr) return std::string(e.what()) + "\n";
  const char* kind = "EXCEPTION";
  if (auto* coded = dynamic_cast<const Coded_Error*>(&e)) {
    kind = coded->Kind();
  } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
    kind = "STORAGE_ERROR";
  }
  return std::string(kind) + ": " + e.what() + "\n";
}

// E must not be null, as std::rethrow_exception requires. Rethrowing is how the stored exception's
// type is found again.
UBS Exception_Text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return Exception_Text(x);
  } catch (...) {
    return "UNKNOWN_EXCEPTION\n";
  }
}

std::string Trim_Left(std::string_view s) {
  // For a text of blanks alone this is npos, which substr would answer with an exception, hence
  // the test.
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(s.substr(i));
}

std::string Trim_Right(std::string_view s) {
  std::size_t i = s.find_last_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(s.substr(0, i + 1));
}

std::string Trim(std::string_view s) { return Trim_Left(Trim_Right(s)); }

std::string To_Lower(std::string_view s) {
  std::string r(s);
  for (char& ch : r) {
    unsigned char c = static_cast<unsigned char>(ch);
    // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals but has no small
    // form.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      ch = static_cast<char>(c + 0x20);
  }
  return r;
}

std::string To_Upper(std::string_view s) {
  std::string r(s);
  for (char& ch : r) {
    unsigned char c = static_cast<unsigned char>(ch);
    // 0xF7 is the division sign. 0xDF and 0xFF lie outside the range because their capitals are
    // not in Latin-1.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
      ch = static_cast<char>(c - 0x20);
  }
  return r;
}

std::string Pad(std::string_view s, int width, bool left, char fill) {
  if (width < 1) throw Range_Error("Pad: width below 1");
  std::string r(s);
  // Also keeps the subtraction below from wrapping around. "42" at width 5, filled with '0' on the
  // left, gives "00042".
  if (r.size() >= static_cast<std::size_t>(width)) return r;
  std::string filler(static_cast<std::size_t>(width) - r.size(), fill);
  return left ? filler + r : r + filler;
}

// "a b/c" gives "a_bc". Different names can give the same result, and a name of dropped bytes
// alone gives an empty one.
std::string Sanitise_Filename(std::string_view s) {
  std::string r;
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      r.push_back(c);
    } else if (c == ' ') {
      r.push_back('_');
    }
  }
  return r;
}

// Compares single bytes, so a multi-byte character in Set counts as its separate bytes. An empty
// Set keeps nothing.
std::string Keep_Characters(std::string_view s, std::string_view set) {
  std::string r;
  for (char c : s) {
    if (set.find(c) != std::string_view::npos) r.push_back(c);
  }
  return r;
}

// The complement of Keep_Characters: an empty Set removes nothing.
std::string Remove_Characters(std::string_view s, std::string_view set) {
  std::string r;
  for (char c : s) {
    if (set.find(c) == std::string_view::npos) r.push_back(c);
  }
  return r;
}

}  // namespace tw::misc
