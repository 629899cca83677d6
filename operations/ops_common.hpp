// Small pieces shared by the handlers that create and change tickets: reading
// a ticket that must exist, storing a changed ticket (noted as changed in the
// search cache's pending file, then its file, then its pending history items)
// or a new one (built and checked whole, then noted, then its whole history,
// then its file), the search-cache notice after a change, the guard that
// drops history items of an operation that did not store its ticket, and the
// texts that several handlers build alike.
//
// Everything here runs on the caller's thread under the exclusive silo lock
// that the dispatcher (or a test) holds; nothing takes a lock of its own
// except the search cache behind Note_Ticket_Changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/context.hpp"
#include "core/quoting.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"
#include "tickets/ticket_ops_new.hpp"

namespace tw::operations {

// Reads the ticket Number, which must exist. Throws Constraint_Error "Ticket
// “<Number>” does not appear to exist in this silo (ERR031)" when its ticket
// or history file is missing (also for an empty number), and what
// ticket_ops::Read throws.
Ticket Read_Existing_Ticket(const Client_Context_R& ctx, const TNS& number);

// Notes Item's number in the search cache's pending file, writes Item's
// ticket file and then appends the history items recorded for it
// (search_cache::Record_Pending_Change, Write_Ticket, then Flush_History).
// Needs the exclusive lock; throws what those three throw (nothing is
// written when the note fails, nothing appended when the write fails).
void Store_Ticket(Client_Context_R& ctx, const Ticket& item);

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

// The one place where the handlers report that Number's files changed: the
// search cache brings its record up to date (Update_Cache_After_Change, a
// no-op while the cache is not running), then the observer set for tests is
// told.
void Note_Ticket_Changed(Client_Context_R& ctx, const TNS& number);

// Tests watch the cache notices with this; an empty function stops watching.
using Change_Observer = std::function<void(const TNS&)>;
void Set_Change_Observer_For_Testing(Change_Observer observer);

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

// " " and the decimal digits of N: history and message texts put two blanks
// between "number" and the digits.
UBS Number_Image(std::int64_t n);

// The refusal of the handlers that need a silo: when Ctx has none, ERROR
// "Need an active silo! (<Code>)" (mode NONE) and true; otherwise false.
// Code is the handler's own, such as "ERR132".
bool No_Active_Silo(Client_Context_R& ctx, std::string_view code);

// "TRUE" or "FALSE", as debug texts show flags.
std::string_view Flag_Image(bool flag);

// The literal of the request's operation and interface, for the handlers'
// wrong-operation texts: "<OPERATION> and interface <CLI|WEB>".
UBS Operation_And_Interface(const Client_Context_R& ctx);

}  // namespace tw::operations
