/*
 * Turns the lock record into text and back, edits its three lists and drops the entries that have
 * gone stale. Reading goes section by section through the same line and number parsers, which
 * raise on the first malformed line. Edits and stale breaking work on the lists in memory and
 * raise Dirty when they change something, while a full read or write of the record clears it. A
 * caller therefore loads, breaks stale entries, edits, and can tell from Dirty whether the file is
 * out of date.
 */
#include "silo/lock/inner_lock_states.hpp"

#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/misc_calendar.hpp"
#include "silo/lock/lock_holder.hpp"
#include "silo/lock/lock_limits.hpp"

namespace tw::inner_lock_states {

namespace {

[[noreturn]] void damaged(const std::string& what) {
  throw Constraint_Error("Damaged lock state file: " + what + " (ERR670)");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A whole number with optional blanks around it and an optional sign; never
// negative and at most Max. The failures never quote the line: a damaged
// file may hold any bytes.
std::int64_t parse_count(const std::string& line, std::int64_t max, const char* what) {
  // The number lies in the half-open range from b to e, which shrinks from both sides past the
  // blanks.
  std::size_t b = 0, e = line.size();
  while (b < e && is_blank(line[b])) ++b;
  while (e > b && is_blank(line[e - 1])) --e;
  bool negative = false;
  if (b < e && (line[b] == '+' || line[b] == '-')) negative = line[b++] == '-';
  // Reached for an empty line, one of blanks only, and a lone sign.
  if (b == e) damaged(std::string(what) + " is not a number");
  std::int64_t value = 0;
  for (std::size_t i = b; i < e; ++i) {
    char c = line[i];
    if (c < '0' || c > '9') {
      damaged(std::string(what) + " is not a number");
    }
    // Tested before multiplying, so value never overflows. With max 2147483647 and value
    // 214748364, a digit 7 gives the bound 214748364 and passes, while 8 gives 214748363 and is
    // refused.
    if (value > (max - (c - '0')) / 10) {
      damaged(std::string(what) + " is too large");
    }
    value = value * 10 + (c - '0');
  }
  // "-0" is accepted as zero; "-5" ends here.
  if (negative && value != 0) {
    damaged(std::string(what) + " is negative");
  }
  return value;
}

std::string next_line(std::istream& in, const char* what) {
  std::string line;
  if (!std::getline(in, line)) damaged(std::string("ends before the ") + what);
  return line;
}

void add(Inner_Lock_State& state, Lock_Pair_Vectors& list, std::string_view id,
         std::int64_t timestamp) {
  // Checked before the list is touched, so a refused timestamp leaves the state as it was.
  if (timestamp < 0) throw Range_Error("Lock timestamp may not be negative (ERR671)");
  // Removing first keeps an id at one entry per list: adding it again renews the timestamp and
  // moves it to the end.
  Remove_Lock_Pairs(list, id);
  list.push_back(Lock_Pair{UBS(id), timestamp});
  state.Dirty = true;
}

void remove(Inner_Lock_State& state, Lock_Pair_Vectors& list, std::string_view id) {
  // A miss leaves Dirty alone, so an earlier unsaved change stays recorded.
  if (Remove_Lock_Pairs(list, id)) state.Dirty = true;
}

// Ages as the lock messages show them: one leading blank when not negative.
std::string age_image(std::int64_t age) {
  // The message has its own blank before this, so 75 shows as "age  75" and -75 as "age -75".
  std::string image = age < 0 ? "" : " ";
  image += std::to_string(age);
  return image;
}

// Clocks of hosts sharing a silo may disagree a little, so an entry ahead of
// the clock is stale only when it is as far ahead as an old one is old.
bool is_stale(const Lock_Pair& pair, std::int64_t now, std::int64_t limit) {
  const std::int64_t age = now - pair.TIMESTAMP;
  // Both bounds are exclusive: with a limit of 60, ages 60 and -60 pass and 61 and -61 are stale.
  // The holder is looked up only for entries within the limit.
  return age > limit || age < -limit || lock_holder::Is_Gone(pair.LOCK_ID, age);
}

}  // namespace

void Read_Lock_Pairs(std::istream& in, Lock_Pair_Vectors& list) {
  list.clear();
  std::int64_t count =
      parse_count(next_line(in, "count line"), std::numeric_limits<std::int32_t>::max(), "count");
  // The list grows as lines arrive, so a count larger than the file ends in a damaged-file error
  // at the missing line.
  for (std::int64_t i = 0; i < count; ++i) {
    Lock_Pair pair;
    pair.LOCK_ID = next_line(in, "lock id");
    pair.TIMESTAMP = parse_count(next_line(in, "timestamp"),
                                 std::numeric_limits<std::int64_t>::max(), "timestamp");
    list.push_back(std::move(pair));
  }
}

void Write_Lock_Pairs(std::ostream& out, const Lock_Pair_Vectors& list) {
  // The leading blank is part of the format, and parse_count skips it. An id must hold no line
  // break, because reading takes exactly one line for it.
  out << ' ' << list.size() << '\n';
  for (const Lock_Pair& pair : list) out << pair.LOCK_ID << '\n' << pair.TIMESTAMP << '\n';
}

bool Remove_Lock_Pairs(Lock_Pair_Vectors& list, std::string_view id) {
  Lock_Pair_Vectors kept;
  for (Lock_Pair& pair : list) {
    if (pair.LOCK_ID != id) kept.push_back(std::move(pair));
  }
  // Compared before the assignment below: moving entries out empties their strings but leaves the
  // old list's size unchanged.
  bool removed = kept.size() != list.size();
  list = std::move(kept);
  return removed;
}

void Read_Lock_State_File(std::istream& in, Inner_Lock_State& state) {
  Read_Lock_Pairs(in, state.Readers);
  Read_Lock_Pairs(in, state.Exclusive);
  Read_Lock_Pairs(in, state.Waiting);
  // Reached only when all three sections were read; a failure leaves Dirty as it was, with the
  // lists possibly part old and part new.
  state.Dirty = false;
}

void Write_Lock_State_File(std::ostream& out, Inner_Lock_State& state) {
  Write_Lock_Pairs(out, state.Readers);
  Write_Lock_Pairs(out, state.Exclusive);
  Write_Lock_Pairs(out, state.Waiting);
  state.Dirty = false;
}

void Add_Reader(Inner_Lock_State& s, std::string_view id, std::int64_t t) {
  add(s, s.Readers, id, t);
}
void Add_Exclusive(Inner_Lock_State& s, std::string_view id, std::int64_t t) {
  add(s, s.Exclusive, id, t);
}
void Add_Waiting(Inner_Lock_State& s, std::string_view id, std::int64_t t) {
  add(s, s.Waiting, id, t);
}

void Remove_Reader(Inner_Lock_State& s, std::string_view id) { remove(s, s.Readers, id); }
void Remove_Exclusive(Inner_Lock_State& s, std::string_view id) { remove(s, s.Exclusive, id); }
void Remove_Waiting(Inner_Lock_State& s, std::string_view id) { remove(s, s.Waiting, id); }

bool Has_Readers(const Inner_Lock_State& s) { return !s.Readers.empty(); }
bool Has_Exclusive(const Inner_Lock_State& s) { return !s.Exclusive.empty(); }
bool Has_Waiting(const Inner_Lock_State& s) { return !s.Waiting.empty(); }
bool Is_Dirty(const Inner_Lock_State& s) { return s.Dirty; }

bool Break_Stale_Entries(Context_Base_R& ctx, Lock_Pair_Vectors& list, std::string_view kind,
                         bool dirty, std::int64_t now) {
  const std::int64_t limit = lock_limits::Current_Lock_Limits().Stale_Entry_Age;
  Lock_Pair_Vectors kept;
  for (const Lock_Pair& pair : list) {
    if (!is_stale(pair, now, limit)) {
      // Copied, not moved, so that List is still whole if a message or log call below raises.
      kept.push_back(pair);
      continue;
    }
    const std::int64_t age = now - pair.TIMESTAMP;
    std::string text = ctx.Program_Name + " breaking stale " + std::string(kind) +
                       " lock on silo \xE2\x80\x9C" + ctx.Silo_Root +
                       "\xE2\x80\x9D for process \xE2\x80\x9C" + pair.LOCK_ID + ", age " +
                       age_image(age) + " seconds\xE2\x80\x9D";
    ctx.Message(Message_Level::WARNING, text + ". (WRN255)", Message_Mode::FULL);
    logger::Write(ctx, text);
    dirty = true;
  }
  list = std::move(kept);
  return dirty;
}

// Shares is_stale and the limit with Break_Stale_Entries, so both judge an entry alike for the
// same time.
bool Has_Stale_Entries(const Inner_Lock_State& state, std::int64_t now) {
  const std::int64_t limit = lock_limits::Current_Lock_Limits().Stale_Entry_Age;
  for (const Lock_Pair_Vectors* list : {&state.Readers, &state.Exclusive, &state.Waiting}) {
    for (const Lock_Pair& pair : *list) {
      if (is_stale(pair, now, limit)) return true;
    }
  }
  return false;
}

void Maybe_Break_Inner_Locks(Context_Base_R& ctx, Inner_Lock_State& state) {
  Maybe_Break_Inner_Locks(ctx, state, misc_calendar::Current_Seconds_Since_Epoch());
}

void Maybe_Break_Inner_Locks(Context_Base_R& ctx, Inner_Lock_State& state, std::int64_t now) {
  // Dirty is handed from pass to pass, so a change already pending or made by one list survives a
  // later list with nothing to drop. The state's flag is stored only once all three have returned.
  bool dirty = Break_Stale_Entries(ctx, state.Readers, "reader", state.Dirty, now);
  dirty = Break_Stale_Entries(ctx, state.Exclusive, "exclusive", dirty, now);
  state.Dirty = Break_Stale_Entries(ctx, state.Waiting, "waiting", dirty, now);
}

}  // namespace tw::inner_lock_states
