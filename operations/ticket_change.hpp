// One change step of a ticket, in the order a handler takes it: the ticket
// read (it must exist), changed in memory while each change is recorded as a
// history item held back in the client context, then stored: noted as
// changed in the search cache's pending file, its ticket file written, and
// only then its recorded history items appended (a new ticket: its whole
// history file first, then its ticket file). Last the change is noticed:
// the search cache remakes the ticket's record. An operation that fails
// before storing leaves no history of changes never stored, and the guard
// drops what it recorded.
//
// The history file itself is tickets/ticket_ops_history; the pending file
// selection/cache/pending_changes.
//
// Everything here runs on the caller's thread under the exclusive silo lock
// that the dispatcher (or a test) holds; nothing takes a lock of its own
// except the search cache behind Note_Ticket_Changed.
#pragma once

#include <cstdint>
#include <functional>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"
#include "tickets/ticket_ops_new.hpp"

namespace tw::operations {

// Reads the ticket Number, which must exist. Throws Constraint_Error "Ticket
// “<Number>” does not appear to exist in this silo (ERR031)" when its ticket
// or history file is missing (also for an empty number), and what
// ticket_ops::Read throws.
Ticket Read_Existing_Ticket(const Client_Context_R& ctx, const TNS& number);

// Records one history item for Item (its NUMBER names the history file),
// with the context's user ID as WHO. Nothing is written. Never throws
// beyond running out of memory.
void Record_History(Client_Context_R& ctx, const Ticket& item, Change_Type change, const MLS& what,
                    std::int32_t num2 = 0);

// Drops the history items still pending when the operation ends, however it
// ends: items left then belong to tickets that were never stored.
class Pending_History_Guard {
 public:
  explicit Pending_History_Guard(Client_Context_R& ctx) : ctx_(ctx) {}
  ~Pending_History_Guard();
  Pending_History_Guard(const Pending_History_Guard&) = delete;
  Pending_History_Guard& operator=(const Pending_History_Guard&) = delete;

 private:
  Client_Context_R& ctx_;
};

// Notes Item's number in the search cache's pending file, writes Item's
// ticket file and then appends the history items recorded for it, in one
// write (search_cache::Record_Pending_Change, Write_Ticket, then
// Flush_History). The ticket file's text and the history lines are made,
// their room checked (ticket_ops::Require_Room, ERR655) and the history
// file looked at for appending (ticket_ops::Require_History_Appendable,
// ERR662) before any file is touched. Needs the exclusive lock; throws what
// those throw (nothing is written when a check or the note fails, nothing
// appended when the write fails). Written, when given, is set once the
// ticket file holds Item, so that a caller whose change has other files
// (an attachment) knows after a failure whether the ticket names them.
void Store_Ticket(Client_Context_R& ctx, const Ticket& item, bool* written = nullptr);

// The files of Item, a ticket that does not exist yet, with the history
// items recorded for it: built and checked whole, nothing written
// (ticket_ops::Prepare_New_Ticket, whose failures pass through).
ticket_ops::New_Ticket_Files Prepare_New_Ticket(const Client_Context_R& ctx, const Ticket& item);

// Store_Ticket for a ticket that does not exist yet, from its prepared files:
// after the note, its history file is written whole and only then its ticket
// file (ticket_ops::Write_New_Ticket, which takes the history file away again
// when the ticket file is not written), so that a ticket file never stands
// without its history; then the items recorded for it are dropped. Throws
// what the note and the writes throw.
void Store_New_Ticket(Client_Context_R& ctx, const ticket_ops::New_Ticket_Files& files);

// Appends, in the order recorded, every pending item of Written.NUMBER to its
// history file in one write (ticket_ops::Append_History_Text) and drops them
// from the pending list; items of other tickets stay pending. Call right
// after Write_Ticket of Written, under the same exclusive lock. Throws what
// Append_History throws (ERR449, ERR062, ERR680, ERR610, ERR272); the items
// then all stay pending.
void Flush_History(Client_Context_R& ctx, const Ticket& written);

// Drops every pending item (for a caller that reuses a context after a
// failed operation). Never throws.
void Discard_History(Client_Context_R& ctx);

// The one place where the handlers report that Number's files changed: the
// search cache brings its record up to date (Update_Cache_After_Change, a
// no-op while the cache is not running), then the observer set for tests is
// told, when one is.
void Note_Ticket_Changed(Client_Context_R& ctx, const TNS& number);

// Tests watch the cache notices with this; an empty function stops watching.
// While none watches, a notice costs one atomic load.
using Change_Observer = std::function<void(const TNS&)>;
void Set_Change_Observer_For_Testing(Change_Observer observer);

}  // namespace tw::operations
