// The inner level of the silo lock: the shared record of who holds the silo.
// Readers lists the holders of the reader lock, Exclusive the holder of the
// exclusive lock (at most one), Waiting the writers that had to wait for it.
// On disk it is the text file meta/lock_state (layout in docs/formats.md):
// three sections in the order Readers, Exclusive, Waiting, each a count line
// (" 2", one leading blank) followed by two lines per entry, the lock id
// verbatim and its timestamp in whole seconds since 1901-01-01 00:00.
//
// Nothing here takes a lock: the file is read and written only by the silo
// lock operations while they hold the outer lock, and a state object belongs
// to the one thread that runs the lock step.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::inner_lock_states {

// One entry: the holder's Lock_ID and its timestamp (never negative).
struct Lock_Pair {
  UBS LOCK_ID;
  std::int64_t TIMESTAMP = 0;
  bool operator==(const Lock_Pair&) const = default;
};

// Entries in the order they were added.
using Lock_Pair_Vectors = std::vector<Lock_Pair>;

struct Inner_Lock_State {
  Lock_Pair_Vectors Readers;
  Lock_Pair_Vectors Exclusive;
  Lock_Pair_Vectors Waiting;
  // The record differs from what was last read from or written to the file.
  bool Dirty = false;
  bool operator==(const Inner_Lock_State&) const = default;
};

// Clears List, then reads one section from In: a count line (a whole number,
// blanks around it allowed) and that many id/timestamp line pairs. A count or
// timestamp that is not a whole number or is negative, or input that ends
// early, raises Constraint_Error "Damaged lock state file: <what> (ERR670)";
// List may then hold the entries read so far.
void Read_Lock_Pairs(std::istream& in, Lock_Pair_Vectors& list);
// Writes one section of List to Out.
void Write_Lock_Pairs(std::ostream& out, const Lock_Pair_Vectors& list);
// Removes every entry whose id is exactly Id (case-sensitive), keeping the
// order of the rest; true when anything was removed.
bool Remove_Lock_Pairs(Lock_Pair_Vectors& list, std::string_view id);

// Reads the three sections in order and clears Dirty. Lines after the third
// section are ignored. Failures as Read_Lock_Pairs.
void Read_Lock_State_File(std::istream& in, Inner_Lock_State& state);
// Writes the three sections in order and clears Dirty.
void Write_Lock_State_File(std::ostream& out, Inner_Lock_State& state);

// Each removes every entry with Id from its list, appends (Id, Timestamp) at
// the end and sets Dirty. A negative Timestamp raises Range_Error "Lock
// timestamp may not be negative (ERR671)".
void Add_Reader(Inner_Lock_State& state, std::string_view id, std::int64_t timestamp);
void Add_Exclusive(Inner_Lock_State& state, std::string_view id, std::int64_t timestamp);
void Add_Waiting(Inner_Lock_State& state, std::string_view id, std::int64_t timestamp);

// Each removes every entry with Id from its list; sets Dirty only when
// something was removed.
void Remove_Reader(Inner_Lock_State& state, std::string_view id);
void Remove_Exclusive(Inner_Lock_State& state, std::string_view id);
void Remove_Waiting(Inner_Lock_State& state, std::string_view id);

bool Has_Readers(const Inner_Lock_State& state);
bool Has_Exclusive(const Inner_Lock_State& state);
bool Has_Waiting(const Inner_Lock_State& state);
bool Is_Dirty(const Inner_Lock_State& state);

// Drops the stale entries of List (Kind is "reader", "exclusive" or
// "waiting"), given the current time Now in whole seconds since the lock
// epoch. An entry is stale when its age (Now - TIMESTAMP) is more than the
// stale entry age (60 s), when it lies that far ahead of the clock, or at
// once when its holder ran on this host and has ended (silo/lock/lock_holder.hpp).
// For each stale entry it sends
//   "<program> breaking stale <kind> lock on silo “<root>” for process
//    “<lock id>, age <age> seconds”. (WRN255)"
// through Ctx (WARNING, FULL) and appends the same text without ". (WRN255)"
// to the silo log. Returns Dirty, or true when anything was dropped. Message
// and log failures pass through.
bool Break_Stale_Entries(Context_Base_R& ctx, Lock_Pair_Vectors& list, std::string_view kind,
                         bool dirty, std::int64_t now);

// Whether Break_Stale_Entries would drop any entry of State at Now; sends
// and changes nothing.
bool Has_Stale_Entries(const Inner_Lock_State& state, std::int64_t now);

// Break_Stale_Entries over Readers, Exclusive and Waiting in that order, with
// the current time read once; stores the resulting Dirty in State.
void Maybe_Break_Inner_Locks(Context_Base_R& ctx, Inner_Lock_State& state);
// The same with a given Now (for tests).
void Maybe_Break_Inner_Locks(Context_Base_R& ctx, Inner_Lock_State& state, std::int64_t now);

}  // namespace tw::inner_lock_states
