/*
 * Makes, checks, fills and removes private folders and files, turning each system failure into a
 * Use_Error that names the path. Both file writers go through write_new_file, which owns creation,
 * closing and cleanup, while the caller's lambda supplies the bytes and its fail supplies the
 * message. Every fail must raise, because the code after a call to it relies on not being reached.
 * The registry only remembers paths; removing the folders is left to whoever takes the list.
 */
#include "web/server/temp_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/open_below.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/tree_removal.hpp"

namespace tw::temp_folders {

namespace {

[[noreturn]] void refuse(const UBS& path, const std::string& reason) {
  throw Use_Error("Can't use " + Quoted(path) + " as a private folder: " + reason + " (ERR634)");
}

[[noreturn]] void cannot_remove(const UBS& path, int error) {
  throw Use_Error("Can't remove " + Quoted(path) + ": " + std::strerror(error) + " (ERR642)");
}

// Why the lstat result of an existing path is not a private folder; empty
// when it is one.
std::string not_private_reason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != ::geteuid()) return "another user owns it";
  // Either bit is enough to refuse: 0755 & 0022 is 0 and passes, 0775 & 0022 is 0020 and does not.
  // Read access for others is accepted.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to it";
  return "";
}

// Writes all of Data to Fd; Fail (which raises) gets the reason of a failure.
template <typename Fail>
void write_all(int fd, std::string_view data, const Fail& fail) {
  // One write may take only part of the data: if 4 of 10 bytes go out, the next round offers the
  // remaining 6. Empty data writes nothing.
  while (!data.empty()) {
    const ssize_t n = file_system::Write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Creates Target exclusively with mode 0600, lets Fill write into it and
// closes it; a failure (told through Fail, which raises) removes Target
// when it was created.
template <typename Fail, typename Fill>
void write_new_file(const UBS& target, const Fail& fail, const Fill& fill) {
  posix_io::Fd out;
  out.fd = file_system::Create_Exclusive(target.c_str(), 0600);
  // Stays outside the try block: when Target already exists, the creation fails and the cleanup
  // below must not unlink that older file.
  if (out.fd < 0) fail(std::strerror(errno));
  try {
    fill(out.fd);
    const int fd = out.fd;
    // Gives up the descriptor first, so that out no longer holds a number that close has released.
    out.fd = -1;
    if (::close(fd) != 0) fail(std::strerror(errno));
  } catch (...) {
    file_system::Unlink(target.c_str());
    throw;
  }
}

}  // namespace

bool Is_Private_Directory(const UBS& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && not_private_reason(st).empty();
}

void Make_Private_Directory(const UBS& path) {
  // Creating first and examining only on EEXIST leaves no gap between a check and the creation.
  if (file_system::Mkdir(path.c_str(), 0700) == 0) return;
  const int error = errno;
  if (error != EEXIST) refuse(path, std::strerror(error));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) refuse(path, std::strerror(errno));
  const std::string reason = not_private_reason(st);
  if (!reason.empty()) refuse(path, reason);
}

void Remove_Tree(const UBS& path) {
  tree_removal::Failure failure;
  if (!tree_removal::Remove(path, failure)) cannot_remove(failure.Path, failure.Error);
}

void Copy_To_New_File(const UBS& source_root, const UBS& source, const UBS& target,
                      bool keep_time) {
  const auto fail = [&](const std::string& reason) {
    throw Use_Error("Can't copy " + Quoted(source) + " to " + Quoted(target) + ": " + reason +
                    " (ERR641)");
  };
  posix_io::Fd in;
  in.fd = open_below::Open_Read(source_root, source);
  // The source is opened before Target is created, so an unreadable source leaves no new file
  // behind.
  if (in.fd < 0) fail(open_below::Failure_Reason(errno));
  std::vector<char> buffer(std::size_t{1} << 16);
  write_new_file(target, fail, [&](int out) {
    for (;;) {
      const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(std::strerror(errno));
      if (got == 0) break;
      write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)), fail);
    }
    struct stat st;
    // Must follow the last write, which would itself change the modification time. The access time
    // is copied too.
    if (keep_time) {
      if (::fstat(in.fd, &st) != 0) fail(std::strerror(errno));
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::futimens(out, times) != 0) fail(std::strerror(errno));
    }
  });
}

void Write_New_File(const UBS& target, std::string_view data) {
  const auto fail = [&](const std::string& reason) {
    throw Use_Error("Can't write " + Quoted(target) + ": " + reason + " (ERR608)");
  };
  write_new_file(target, fail, [&](int out) { write_all(out, data, fail); });
}

void Folder_Registry::Record(const UBS& path) {
  std::lock_guard lock(mutex_);
  folders_.push_back(path);
}

void Folder_Registry::Forget(const UBS& path) {
  std::lock_guard lock(mutex_);
  // Drops every equal entry, so a path recorded twice is gone after one call.
  std::erase(folders_, path);
}

std::vector<UBS> Folder_Registry::Take_All() {
  std::lock_guard lock(mutex_);
  // Taking and emptying under one lock means a concurrent Record lands either in this result or in
  // the next.
  return std::exchange(folders_, {});
}

}  // namespace tw::temp_folders
