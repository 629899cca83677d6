// The per-process side of the outer lock: one monitor that makes the threads
// of a process take turns with the silo's lock file (meta/lock_state.lock).
// While a context of this process holds a lock file of any silo (Locked),
// every other Lock or Delete request of the process waits; waiting requests
// are admitted strictly first come, first served. Between processes the lock
// file's exclusive creation decides.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::outer_lock {

// Which file a name named when it was looked at: its device, inode, time
// and size, and its holder's line (without its line feed) when it held
// exactly one. A successor's file can get the inode number of a file
// deleted just before; its time or its line then tells them apart.
struct File_Identity {
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Modified{};
  off_t Size = 0;
  std::string Line;
};

class Outer_Lock_Guard {
 public:
  // Waits until no context of the process holds a lock file and every earlier
  // request has been served, then makes one attempt to create Path
  // exclusively (no retry), holding Holder (written in the same call, right
  // after the creation; a failed write of it is no failure). Success sets
  // Locked. Failures leave Locked false: the file exists: Lock_Error "Lock
  // file “<path>” already exists (ERR672)"; its directory is missing:
  // Name_Error, any other refusal: Use_Error, both "Can't create lock file
  // “<path>”: <reason> (ERR674)".
  void Lock(const std::string& path, std::string_view holder);
  // Deletes Path (already gone is no error) and clears Locked. Called only by
  // the holder; when Locked is false it raises Program_Error "Outer lock
  // released but not held in this process (ERR673)" and touches nothing.
  void Unlock(const std::string& path);
  // Waits like Lock, then deletes the stale lock file Path, but only the
  // file Identity names (the one found stale), and never leaves the name
  // free meanwhile: a placeholder of this process's own, holding Holder, is
  // exchanged with the file under the name, and what came out is deleted
  // when it is that file; a fresh file of another holder that took the name
  // since the look goes back under its name (and stays deleted when that
  // holder gave the lock back meanwhile). So a file that is not the one
  // looked at is never removed from under its holder. A missing file or a
  // refused exchange raises Name_Error / Use_Error "Can't delete lock file
  // “<path>”: <reason> (ERR675)". Locked is not changed.
  void Delete(const std::string& path, const File_Identity& identity, std::string_view holder);

  bool Locked() const;
  // Requests that are waiting to be admitted (for tests).
  int Waiting() const;

 private:
  // Waits for the caller's turn; returns holding Lock.
  void admit(std::unique_lock<std::mutex>& lock);
  void served(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  bool locked_ = false;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

// The guard of this process, shared by every context and silo.
Outer_Lock_Guard& The_Outer_Lock_Guard();

}  // namespace tw::outer_lock
