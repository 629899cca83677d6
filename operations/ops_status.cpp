/*
 * Moves a ticket to another status and keeps the pairs that tie it to a partner ticket in step on
 * both sides. Set_Status reads and checks the old and new partners first; then unlink and link
 * change both tickets in memory and store the partner at once. The main ticket is changed by
 * reference and left for the caller to store, and its history lines wait in the context until
 * then. The Closed pair is settled last, after the new status is in place.
 */
#include "operations/ops_status.hpp"

#include <algorithm>
#include <optional>

#include "core/errors.hpp"
#include "core/local_time.hpp"
#include "core/quoting.hpp"
#include "core/time_format.hpp"
#include "operations/operations_properties.hpp"
#include "operations/ticket_change.hpp"
#include "selection/acl.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::operations {

namespace {

bool is_linked(Status s) { return s == Status::MERGED || s == Status::DUPLICATE; }

bool is_closing(Status s) {
  return s == Status::DONE || s == Status::CANCELLED || s == Status::GAVEUP;
}

// Tells Merged from everything else, so the key has a meaning for linked statuses only; Set_Status
// tests is_linked before it gets here.
OLS link_key(Status s) { return To_OLS(s == Status::MERGED ? "Merged" : "Duplicate"); }

UBS status_image(Status s) { return Quoted(status_text(s)); }

// Erases the first pair equal to Pair (letter case ignored); false when none.
bool erase_first(Property_Vectors& properties, const Property& pair) {
  auto it = std::find(properties.begin(), properties.end(), pair);
  if (it == properties.end()) return false;
  properties.erase(it);
  return true;
}

// The old partner, as found from T's first Closed_Via pair.
struct Old_Link {
  Property Closed_Via;
  Ticket Partner;
};

// The partner is found through the Closed_Via value, not through the Merged or Duplicate pair. A
// failing read or permission check leaves by exception, before anything is written.
Old_Link read_old_partner(Client_Context_R& ctx, const Ticket& t) {
  Old_Link link;
  link.Closed_Via = Get_Property(t.PROPERTIES, To_OLS("Closed_Via"));
  ticket_ops::Read(ctx, To_TNS(link.Closed_Via.VALUE), link.Partner);
  acl::Require_Ticket_Permission(ctx, link.Partner, ACL_Permission::ACL_TRANSITIONS);
  return link;
}

// The test for the same ticket matters because partner and t are separate copies: with one ticket
// in both roles, the later store would overwrite the earlier one.
Ticket read_new_partner(Client_Context_R& ctx, const Ticket& t) {
  const TNS& other = ctx.Request.Other_Ticket;
  if (other == t.NUMBER) {
    throw Program_Error("Must merge/duplicate different tickets, was given " +
                        Quoted(t.NUMBER.str()) + " and " + Quoted(other.str()) + " (ERR051)");
  }
  Ticket partner = Read_Existing_Ticket(ctx, other);
  acl::Require_Ticket_Permission(ctx, partner, ACL_Permission::ACL_TRANSITIONS);
  return partner;
}

void unlink(Client_Context_R& ctx, Ticket& t, Status old_status, Old_Link& link) {
  const OLS key = link_key(old_status);
  Ticket& partner = link.Partner;
  // The pair is erased from link.Partner itself, so the caller can go on with the updated copy
  // when the new partner is the same ticket.
  if (erase_first(partner.PROPERTIES, {key, To_OLS(t.NUMBER)})) {
    Record_History(
        ctx, partner, Change_Type::PROPERTY_CHANGE,
        To_MLS("Removed " + key + " due to status change on ticket " + Quoted(t.NUMBER.str())));
    Store_Ticket(ctx, partner);
    Note_Ticket_Changed(ctx, partner.NUMBER);
  } else {
    ctx.Message(Message_Level::WARNING, "Ticket " + Quoted(partner.NUMBER.str()) + " has no " +
                                            Quoted(key.str()) + " pair naming ticket " +
                                            Quoted(t.NUMBER.str()) +
                                            "; unlinking this ticket alone (WRN740)");
  }
  erase_first(t.PROPERTIES, link.Closed_Via);
  erase_first(t.PROPERTIES, {key, link.Closed_Via.VALUE});
  Record_History(ctx, t, Change_Type::PROPERTY_CHANGE,
                 To_MLS("Removed " + key + " and Closed_Via to " + link.Closed_Via.VALUE +
                        " due to status change"));
}

void link(Client_Context_R& ctx, Ticket& t, Status new_status, Ticket& partner) {
  const OLS key = link_key(new_status);
  const OLS partner_number = To_OLS(partner.NUMBER);
  partner.PROPERTIES.push_back({key, To_OLS(t.NUMBER)});
  Record_History(
      ctx, partner, Change_Type::PROPERTY_CHANGE,
      To_MLS("Added " + key + " due to status change on ticket " + Quoted(t.NUMBER.str())));
  Store_Ticket(ctx, partner);
  Note_Ticket_Changed(ctx, partner.NUMBER);
  t.PROPERTIES.push_back({key, partner_number});
  t.PROPERTIES.push_back({To_OLS("Closed_Via"), partner_number});
  Record_History(
      ctx, t, Change_Type::PROPERTY_CHANGE,
      To_MLS("Added " + key + " and Closed_Via to " + partner_number + " due to status change"));
}

}  // namespace

void Set_Status(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_TRANSITIONS);
  const Status old_status = t.STATUS;
  Status new_status = ctx.Request.Status;
  // The partner is not compared: a ticket Merged into A and asked to be Merged into B also ends
  // here.
  if (new_status == old_status) {
    ctx.Message(Message_Level::WARNING,
                "Current and requested status are the same, changing nothing.");
    return;
  }

  std::optional<Old_Link> old_link;
  if (is_linked(old_status)) old_link = read_old_partner(ctx, t);
  std::optional<Ticket> new_partner;
  if (is_linked(new_status)) new_partner = read_new_partner(ctx, t);

  if (old_link) {
    unlink(ctx, t, old_status, *old_link);
    // One ticket, one record: the new link goes onto the unlinked partner.
    if (new_partner && new_partner->NUMBER == old_link->Partner.NUMBER) {
      // new_partner was read before unlink stored the partner, so storing that older copy would
      // bring the erased pair back. Going from Merged to Duplicate with the same partner B, B must
      // lose Merged and gain Duplicate.
      new_partner = old_link->Partner;
    }
  }
  if (new_partner) link(ctx, t, new_status, *new_partner);

  Record_History(ctx, t, Change_Type::STATUS_CHANGE,
                 To_MLS("Changed status from " + status_image(old_status) + " to " +
                        status_image(new_status)));
  t.STATUS = new_status;

  const OLS closed = To_OLS("Closed");
  if (is_closing(new_status)) {
    if (Reopen_For_Repeats(ctx, t, new_status)) {
      t.STATUS = new_status;
    } else if (!Has_Property(t.PROPERTIES, closed)) {
      // A Closed pair already present is kept, so going from Done to Cancelled leaves the first
      // closing time.
      Add_Property(ctx, t, closed,
                   To_OLS(time_format::Format_Time("%Y-%m-%d %a %H:%M", Clock_Now())));
    }
  } else if (Has_Property(t.PROPERTIES, closed)) {
    // Merged and Duplicate come here too, since is_closing does not count them.
    const Property first = Get_Property(t.PROPERTIES, closed);
    Remove_Property(ctx, t, first.KEY, first.VALUE, false);
  }
}

}  // namespace tw::operations
