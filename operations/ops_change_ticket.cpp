/*
 * Applies one change to one ticket in memory and leaves storing it to a common ending. An editing
 * helper tests its permission, edits the ticket and queues a history item; those for hiding and
 * attaching also answer whether the ticket is to be stored. Change_Ticket sends the attachment
 * report and the cache notice after the store, so neither goes out for a ticket that could not be
 * written.
 */
#include "operations/ops_change_ticket.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/quoting.hpp"
#include "operations/handler_texts.hpp"
#include "operations/ops_attachments.hpp"
#include "operations/ticket_change.hpp"
#include "selection/acl.hpp"

namespace tw::operations {

namespace {

using P = ACL_Permission;

void set_title(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, P::ACL_TITLE);
  const OLS& title = ctx.Request.Title;
  // The history text quotes the old title, so it is built before the assignment below overwrites
  // it.
  Record_History(
      ctx, t, Change_Type::TITLE_CHANGE,
      To_MLS("Changed title from " + Quoted(t.TITLE.str()) + " to " + Quoted(title.str())));
  t.TITLE = title;
}

void set_summary(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, P::ACL_SUMMARY);
  const MLS& summary = ctx.Request.Summary;
  Record_History(
      ctx, t, Change_Type::SUMMARY_CHANGE,
      To_MLS("Changed summary from " + Quoted(t.SUMMARY.str()) + " to " + Quoted(summary.str())));
  t.SUMMARY = summary;
}

void add_tag(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, P::ACL_TRANSITIONS);
  const OLS& tag = ctx.Request.Tag;
  if (Contains(t.TAGS, tag)) {
    ctx.Message(Message_Level::WARNING,
                "Tag " + Quoted(tag.str()) + " is already on this ticket, ignoring.");
    return;
  }
  t.TAGS.push_back(tag);
  Record_History(ctx, t, Change_Type::TAG_CHANGE, To_MLS("Added tag " + Quoted(tag.str())));
}

void remove_tag(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, P::ACL_TRANSITIONS);
  const OLS& tag = ctx.Request.Tag;
  // Erases the first equal tag only; ticket creation appends tags without a duplicate test, so a
  // second copy can remain.
  auto it = std::find(t.TAGS.begin(), t.TAGS.end(), tag);
  if (it == t.TAGS.end()) {
    ctx.Message(Message_Level::WARNING,
                "Tag " + Quoted(tag.str()) + " isn't on this ticket, ignoring.");
    return;
  }
  t.TAGS.erase(it);
  Record_History(ctx, t, Change_Type::TAG_CHANGE, To_MLS("Removed tag " + Quoted(tag.str())));
}

void add_entry(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, P::ACL_ENTRY);
  // Taken before the push_back, so three existing entries give number 4. Entries are hidden and
  // not erased, which keeps a number equal to its index plus one, as hide_entry relies on.
  const auto n = static_cast<std::int32_t>(t.ENTRIES.size() + 1);
  t.ENTRIES.push_back({ctx.Request.Comment, n, ctx.User_ID(), false});
  Record_History(ctx, t, Change_Type::ADD_ENTRY, To_MLS("Add entry number " + Number_Image(n)), n);
}

// False when the entry does not exist (nothing is to be written).
bool hide_entry(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, P::ACL_HIDE);
  const std::int32_t n = ctx.Request.Entry_Num;
  // The lower bound matters for 0, which would pass the size test and index one before the first
  // entry. With three entries, 1 to 3 are accepted and 3 becomes index 2.
  if (n < 1 || static_cast<std::size_t>(n) > t.ENTRIES.size()) {
    ctx.Message(Message_Level::ERROR, "No such entry for this ticket (ERR126)");
    return false;
  }
  Ticket_Entry& entry = t.ENTRIES[static_cast<std::size_t>(n - 1)];
  if (entry.HIDDEN) {
    ctx.Message(Message_Level::WARNING, "This entry is already hidden.");
    return true;
  }
  entry.HIDDEN = true;
  Record_History(ctx, t, Change_Type::HIDE_ENTRY, To_MLS("Hide entry number " + Number_Image(n)),
                 n);
  return true;
}

// Gate for Change_Ticket, whose own switch treats whatever is left as REMOVE_FILE. A new operation
// needs a case in both places, or the default there would hide an attachment.
bool is_change_ticket_operation(Operation op) {
  switch (op) {
    case Operation::SET_TITLE:
    case Operation::SET_SUMMARY:
    case Operation::ADD_TAG:
    case Operation::REMOVE_TAG:
    case Operation::ADD_ENTRY:
    case Operation::REMOVE_ENTRY:
    case Operation::COPY_FILE:
    case Operation::MOVE_FILE:
    case Operation::REMOVE_FILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Change_Ticket(Client_Context_R& ctx) {
  const Operation op = ctx.Request.Operation;
  if (!is_change_ticket_operation(op)) {
    throw Program_Error("In Change_Ticket with operation " + Operation_And_Interface(ctx) +
                        " (ERR022)");
  }
  if (No_Active_Silo(ctx, "ERR123")) return;
  // Created before the first step that can fail, so no early return or exception leaves a queued
  // history item for the next operation.
  Pending_History_Guard guard(ctx);
  Ticket t = Read_Existing_Ticket(ctx, ctx.Request.Number);
  bool store = true;
  Placed_Attachment placed;
  switch (op) {
    case Operation::SET_TITLE:
      set_title(ctx, t);
      break;
    case Operation::SET_SUMMARY:
      set_summary(ctx, t);
      break;
    case Operation::ADD_TAG:
      add_tag(ctx, t);
      break;
    case Operation::REMOVE_TAG:
      remove_tag(ctx, t);
      break;
    case Operation::ADD_ENTRY:
      add_entry(ctx, t);
      break;
    case Operation::REMOVE_ENTRY:
      store = hide_entry(ctx, t);
      break;
    case Operation::COPY_FILE:
    case Operation::MOVE_FILE:
      store = Attach_File(ctx, t, placed);
      break;
    default:  // REMOVE_FILE
      store = Hide_Attachment(ctx, t);
      break;
  }
  if (!store) return;
  // Lets the catch block tell a failure before the ticket file was written from a later one, such
  // as in appending history. Taking the attachment back in the later case would leave the ticket
  // naming a file that is gone.
  bool written = false;
  try {
    Store_Ticket(ctx, t, &written);
  } catch (...) {
    // A ticket file that names the attachment keeps its file.
    if (!written) Take_Back(ctx, placed);
    throw;
  }
  Report_Attached(ctx, placed);
  Note_Ticket_Changed(ctx, t.NUMBER);
}

}  // namespace tw::operations
