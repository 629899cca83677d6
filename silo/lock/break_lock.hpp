// The break lock of a silo's outer lock: meta/lock_state.break, an empty
// file that only carries a flock. One process at a time breaks a stale lock
// file: the one that holds an exclusive flock on this file, taken without
// waiting, which the kernel lets go of when that process ends.
//
// - The file is opened for reading only and made when missing with the mode
//   of a new file (0666 less the umask), readable by all whatever the umask
//   (its owner adds the read bits a umask took away), so every user of the
//   silo can take the lock, whoever made it.
// - Anything but an ordinary file in its name (a folder, a pipe, a symbolic
//   link, a socket or device) is taken out of the way as the search cache's
//   names are: an empty folder is removed, anything else renamed to
//   meta/moved-lock_state.break-<6 symbols>, and a file is made in its
//   place. That is done under an exclusive flock on the meta folder and
//   only while the name holds no ordinary file, so an ordinary file under
//   the name is never replaced and all breakers lock the same file.
// - Once locked, the name must still hold the locked file; otherwise the
//   lock counts as not had.
//
// No state; any thread (the outer lock's guard calls it one at a time).
#pragma once

#include <string>

namespace tw::break_lock {

struct Taken {
  // The locked file's descriptor, the caller's to close (which lets go of
  // the lock); -1 when the lock was not had.
  int Fd = -1;
  // Why it was not had: "the break lock “<file>” is held by another
  // process" or "the break lock “<file>” cannot be had: <reason>".
  std::string Trouble;
  // The warning when something was taken out of the way: "“<file>” stood
  // in the place of the break lock, which must be an ordinary file: it was
  // moved to “<aside>” (WRN661)", or "...: it was removed, being an empty
  // folder (WRN661)".
  std::string Told;
};

// Takes the break lock of the silo whose meta folder is Meta_Dir, without
// waiting. Never throws but for running out of memory.
Taken Take(const std::string& meta_dir);

// The path of the break lock in Meta_Dir.
std::string Path_In(const std::string& meta_dir);

}  // namespace tw::break_lock
