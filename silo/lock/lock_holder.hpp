// Whether the holder of a lock_state entry is known to have ended.
//
// A Lock_ID names the holder's host and process id ("<program> __ <user> __
// <host> __ <pid> __ <random>"). An entry's holder is known to be gone when
// the id names this host and
//   - no process has that id any more, or only one that has ended and waits
//     to be reaped (a zombie holds nothing; seen once the entry is a few
//     seconds old), or
//   - the process that has the id started after the entry was made (with a
//     little room for the rounding of both times): the id has been given to
//     a newer process.
// Everything else counts as alive and is left to the age rule: an id of
// another host, one that cannot be read, a process whose start cannot be
// read. Hosts that share a silo must therefore have host names of their own;
// containers that share one must not share a host name.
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
};
std::optional<Holder> Holder_Of(std::string_view lock_id);

// Whether the holder of an entry with Lock_ID, Age seconds old (now minus its
// timestamp), is known to be gone (above). Costs a kill(pid, 0), and for a
// process that exists and an entry older than a few seconds a read of
// /proc/<pid>/stat; nothing for other hosts.
bool Is_Gone(std::string_view lock_id, std::int64_t age);

}  // namespace tw::lock_holder
