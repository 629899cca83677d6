// Whether the holder of a lock_state entry is known to have ended.
//
// A Lock_ID names the holder's host, process id and process-id namespace
// ("<program> __ <user> __ <host> __ <pid> __ <random> __ pid:[<inode>]",
// the last part as /proc/self/ns/pid names the namespace; ids made before
// it was added end with the random part). A process id means something only
// in its namespace: a container that keeps the host's name runs processes
// whose ids say nothing about the host's. An entry's holder is known to be
// gone when the id names this host and this process's namespace (an id
// without the namespace part: the host's initial namespace, so only a
// process of that namespace looks it up), and
//   - no process has that id any more, or only one that has ended and waits
//     to be reaped (a zombie holds nothing; seen once the entry is a few
//     seconds old), or
//   - the process that has the id started after the entry was made (with a
//     little room for the rounding of both times): the id has been given to
//     a newer process.
// Everything else counts as alive and is left to the age rule: an id of
// another host, one that cannot be read, a process whose start cannot be
// read, an id of another namespace, and every id while this process cannot
// tell its own namespace (/proc is not its namespace's). Ids without the
// namespace part are read on the host as before it existed; an older
// program in a container writes them too, and the host cannot tell its ids
// from its own, so containers that run older programs on a shared silo
// need host names of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::lock_holder {

// The host and process id a Lock_ID names, read from its end (the program
// and user parts may hold anything); empty when the id has no such parts or
// the process id is not a whole number from 1 to the largest process id.
struct Holder {
  std::string Host;
  long Process_ID = 0;
  // The namespace part ("pid:[4026531836]"), empty in an id without one.
  std::string Namespace;
};
std::optional<Holder> Holder_Of(std::string_view lock_id);

// The host's initial process-id namespace as /proc/self/ns/pid names it
// (the kernel gives it a fixed inode number).
inline constexpr std::string_view Initial_Namespace = "pid:[4026531836]";

// The namespace part of this process's lock ids: "pid:[<inode>]" as
// /proc/self/ns/pid reads, or "pid:[?]" when that cannot be read or /proc
// shows another namespace's processes (its "self" is not this process's
// id); such ids are never taken for gone. Read once for each process id.
std::string Own_Namespace();

// Whether the holder of an entry with Lock_ID, Age seconds old (now minus its
// timestamp), is known to be gone (above). Costs a kill(pid, 0), and for a
// process that exists and an entry older than a few seconds a read of
// /proc/<pid>/stat; nothing for other hosts.
bool Is_Gone(std::string_view lock_id, std::int64_t age);

}  // namespace tw::lock_holder
