// Readers of one process sharing one entry of the silo's reader list.
//
// A web server answers many requests at once, and each takes the silo's
// reader lock. On its own every request would take two lock steps (each a
// turn of the outer lock and an fsync'd rewrite of meta/lock_state). With
// sharing on (the servers turn it on at start), the reader lock requests of
// the process on one silo share one Readers entry, with an identity of its
// own made like any holder's ("<program> __ <user> __ <host> __ <pid> __
// <random>"):
//   - the first request takes the entry in an ordinary reader lock request;
//     requests that come while it is held join it in memory;
//   - a request does not join (it takes its own entry as usual) while a
//     writer of the process asks for or holds the exclusive lock, while
//     lock_state shows an exclusive holder or a waiting writer (another
//     process's writer is seen through the silo's watch, or by reading the
//     file), or once the entry is older than the join window, so that the
//     entry is given back long before others may break it as stale;
//   - when its last member leaves, the entry stays for the linger time, so
//     that the next request needs no lock step; a writer of the process, a
//     waiting writer of another process seen in lock_state, the end of the
//     linger time and the end of the process each take it out in an
//     ordinary release step (the last two on a thread of the share).
// Other processes see one reader that holds the silo a little longer than
// each request; the file's layout and the lock protocol do not change.
//
// A client of the lock steps (silo/lock/inner_lock_steps.hpp): the shared
// entry's own context takes and gives back its entry there. Calls come from
// the silo lock operations (silo/lock/inner_lock.hpp) only.
#pragma once

#include "core/context.hpp"

namespace tw::reader_share {

// Turns sharing on for the rest of the process (until Give_Back_All). At
// the end of the process (exit) every lingering entry is given back.
void Enable();
bool Enabled();

// Gives back every entry no one uses and ends sharing: later requests take
// entries of their own, and an entry still in use goes with its last member.
void Give_Back_All();

// When sharing is on and Ctx may join its silo's shared entry: Ctx is a
// member (R_Lock_Held is the caller's to set) and the result is true. When
// no entry is held, the caller's request takes it (waiting as an ordinary
// request does; its failures pass on, and then Ctx holds nothing). False:
// the caller takes a reader lock of its own.
bool Join(Context_Base_R& ctx);

// Whether Ctx is a member of its silo's shared entry.
bool Is_Member(const Context_Base_R& ctx);

// When Ctx is a member: takes it out (the entry stays or goes as above) and
// returns true. Failures of the release step pass on; Ctx is out anyway.
bool Leave(Context_Base_R& ctx);

// A writer of the process asks for the exclusive lock of Ctx's silo: while
// the object lives, nobody joins the shared entry of that silo, and an entry
// no one uses is given back at once.
class Writer_Request {
 public:
  explicit Writer_Request(Context_Base_R& ctx);
  ~Writer_Request();
  Writer_Request(const Writer_Request&) = delete;
  Writer_Request& operator=(const Writer_Request&) = delete;

 private:
  void* share_ = nullptr;
};

}  // namespace tw::reader_share
