// The per-process side of the outer lock: one monitor that makes the threads
// of a process take turns with the silo's lock file (meta/lock_state.lock).
// While a context of this process holds a lock file of any silo (Locked),
// every other Lock or Break request of the process waits; waiting requests
// are admitted strictly first come, first served. Between processes the lock
// file's exclusive creation decides, and breaking a stale lock file is done
// by one process at a time: the breaker holds the break lock
// (silo/lock/break_lock.hpp) while it breaks.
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
  // Waits like Lock, then breaks the stale lock file Path, but only the file
  // Identity names (the one found stale), and only while it holds the break
  // lock and the name still holds that file: a lock file of this process's
  // own, holding Holder, is exchanged with it under the name in one step,
  // and what came out is deleted. The name is never free meanwhile, and the
  // breaker holds the lock afterwards: Taken, Locked set. Not taken, nothing
  // changed, when the break lock is not had (another process is breaking)
  // or the name holds another file by now. Should the name have come to hold
  // another holder's file between the look under the break lock and the
  // exchange (its holder, found stale by age, gave the lock back and another
  // took it), that file goes back under its name and false is returned. On
  // a file system that cannot exchange names the file is renamed aside and
  // deleted there (a successor's file goes back), and the breaker does not
  // hold the lock: not Taken, but Removed when the stale file was deleted. A missing lock file or a
  // refused exchange raise Name_Error / Use_Error "Can't break lock file “<path>”: <reason>
  // (ERR675)". The result says whether the lock was broken, why the break
  // lock was not had (another process holds it, or it cannot be had), and
  // what was done to its name (break_lock::Taken).
  struct Break_Result {
    bool Taken = false;
    bool Removed = false;
    std::string Trouble;
    std::string Told;
  };
  Break_Result Break(const std::string& path, const File_Identity& identity,
                     std::string_view holder);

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
