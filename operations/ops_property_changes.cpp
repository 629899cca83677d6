/*
 * Adds and removes key/value pairs on a ticket and, for relation keys, keeps the inverse pair on
 * the ticket that the value names. Each operation checks the permission on T, classifies the key,
 * and then refuses, changes T alone or changes both tickets. Related tickets are stored here,
 * while T is left for the caller to write. A refused key or value gives an error message and a
 * normal return; a relation of T to itself throws.
 */
#include "operations/ops_property_changes.hpp"

#include <map>
#include <vector>

#include "core/errors.hpp"
#include "core/quoting.hpp"
#include "operations/handler_texts.hpp"
#include "operations/operations_properties.hpp"
#include "operations/ticket_change.hpp"
#include "selection/acl.hpp"
#include "silo/rules/properties.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

namespace {

using properties::Special_Property_Flags;

void debug(Client_Context_R& ctx, const UBS& text) { ctx.Message(Message_Level::DEBUG, text); }

void error(Client_Context_R& ctx, const char* text) { ctx.Message(Message_Level::ERROR, text); }

// Has to run before Request.Key is compared or stored, because the call rewrites the key to its
// canonical form and fills Inverse_Key.
Special_Property_Flags classify(Client_Context_R& ctx) {
  return properties::Is_Special_Property(ctx.Request.Key, ctx.Request.Inverse_Key);
}

// Status keys and kept keys can carry Special_Prop as well, so that flag alone does not make a key
// a relation.
bool is_relation(const Special_Property_Flags& f) {
  return f.Special_Prop && !f.Use_Status && !f.No_Direct_Change;
}

void plain_add(Client_Context_R& ctx, Ticket& t) {
  Operation_Request& request = ctx.Request;
  debug(ctx, "Checking for special format…");
  // The format check and the single-value test below both use settings from the configuration, so
  // it is loaded first.
  silo_meta::Read(ctx);
  Message_Handler handler =
      ctx.Message_Handler ? ctx.Message_Handler : std::make_shared<Message_R>();
  const properties::Property_Format_Flags format = properties::Property_Requires_Format(
      *handler, request.Key, request.Value, ctx.Config.irules_pkv_org_date);
  debug(ctx, "Property_Requires_Format returned Requires_Format=" +
                 UBS(Flag_Image(format.Requires_Format)) +
                 ", Matches_Format=" + UBS(Flag_Image(format.Matches_Format)) +
                 ", Unique_Key=" + UBS(Flag_Image(format.Unique_Key)) +
                 ", Ctx.Request.Key=" + request.Key + ", Ctx.Request.Value=" + request.Value);
  if (format.Requires_Format && !format.Matches_Format) {
    error(ctx, "The value's format doesn't match the requirements for this special key (ERR129)");
    return;
  }
  // A key is limited to one value either by its format or by the silo's own list. If T already has
  // such a key, its value is replaced; otherwise the pair is added as usual.
  const bool single_value =
      format.Unique_Key || Contains(ctx.Config.unique_property_keys, request.Key);
  if (single_value && Has_Property(t.PROPERTIES, request.Key)) {
    const Property first = Get_Property(t.PROPERTIES, request.Key);
    Replace_Property(ctx, t, first.KEY, first.VALUE, request.Value);
  } else {
    Add_Property(ctx, t, request.Key, request.Value);
  }
}

// Links both tickets: if T is 7 and the value names 12, ticket 12 gets the inverse key with 7 and
// is stored, then T gets the key with 12. T is touched last, so a failure while reading or storing
// the other ticket leaves it unchanged.
void relation_add(Client_Context_R& ctx, Ticket& t) {
  const Operation_Request& request = ctx.Request;
  debug(ctx, "Dispatching as special_prop");
  Ticket other = Read_Related_Ticket(ctx, t.NUMBER, request.Value, "054");
  Add_Property(ctx, other, request.Inverse_Key, To_OLS(t.NUMBER));
  Store_Ticket(ctx, other);
  Note_Ticket_Changed(ctx, other.NUMBER);
  // Uses the number of the ticket that was read, not the text the user typed.
  Add_Property(ctx, t, request.Key, To_OLS(other.NUMBER));
}

}  // namespace

Ticket Read_Related_Ticket(Client_Context_R& ctx, const TNS& t, const OLS& value,
                           const char* code) {
  const TNS other = To_TNS(value);
  // Compares the converted number, the same one the read below uses, rather than the raw text.
  // Were T let through, a second copy of it would be changed and stored here, and the caller's
  // later write of T would overwrite that.
  if (other == t) {
    throw Program_Error("Special properties need different tickets, was given " + Quoted(t.str()) +
                        " and " + Quoted(value.str()) + " (ERR" + code + ")");
  }
  Ticket related = Read_Existing_Ticket(ctx, other);
  acl::Require_Ticket_Permission(ctx, related, ACL_Permission::ACL_TRANSITIONS);
  return related;
}

void Add_Property_Operation(Client_Context_R& ctx, Ticket& t) {
  debug(ctx, "Add_Property");
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_TRANSITIONS);
  const Special_Property_Flags f = classify(ctx);
  debug(ctx, "Is_Special_Property return Special_Prop=" + UBS(Flag_Image(f.Special_Prop)) +
                 ", Use_Status=" + UBS(Flag_Image(f.Use_Status)) +
                 ", Request.Key=" + ctx.Request.Key);
  // The order of these tests matters: a status or kept key that is also special must be refused
  // before the relation branch can take it.
  if (!ctx.Request.Force_Dangerous) {
    if (f.Use_Status) {
      error(ctx, "Change this property via set_status (ERR128)");
    } else if (f.No_Direct_Change) {
      error(ctx, "This property can't be changed directly (ERR220)");
    } else if (f.Special_Prop) {
      relation_add(ctx, t);
    } else {
      plain_add(ctx, t);
    }
    return;
  }
  if (f.Special_Prop && f.Use_Status) {
    ctx.Message(Message_Level::WARNING,
                "Dangerous operation forced overriding use_status and special_prop.");
  } else if (f.Use_Status) {
    ctx.Message(Message_Level::WARNING, "Dangerous operation forced overriding use_status.");
  } else if (f.Special_Prop) {
    ctx.Message(Message_Level::WARNING, "Dangerous operation forced overriding special_prop.");
  }
  // Force does not open kept keys, and the format check in plain_add still applies, so a forced
  // value of the wrong form is refused with ERR129.
  if (f.No_Direct_Change) {
    error(ctx, "This property can't be changed directly (ERR220)");
  } else {
    plain_add(ctx, t);
  }
}

void Remove_Property_KV_Operation(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_TRANSITIONS);
  const Special_Property_Flags f = classify(ctx);
  const Operation_Request& request = ctx.Request;
  if (f.Use_Status) return error(ctx, "Change this property via set_status (ERR130)");
  if (f.No_Direct_Change) return error(ctx, "This property can't be changed directly (ERR221)");
  if (is_relation(f)) {
    // The related ticket must still be readable: if it is missing, the read throws and the pair on
    // T stays.
    Ticket other = Read_Related_Ticket(ctx, t.NUMBER, request.Value, "055");
    Remove_Property(ctx, other, request.Inverse_Key, To_OLS(t.NUMBER), true);
    Store_Ticket(ctx, other);
    Note_Ticket_Changed(ctx, other.NUMBER);
  }
  Remove_Property(ctx, t, request.Key, request.Value, true);
}

void Remove_Property_K_Operation(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_TRANSITIONS);
  const Special_Property_Flags f = classify(ctx);
  const Operation_Request& request = ctx.Request;
  if (f.Use_Status) return error(ctx, "Change this property via set_status (ERR131)");
  if (f.No_Direct_Change) return error(ctx, "This property can't be changed directly (ERR222)");
  // Copied out because the removals below change t.PROPERTIES, which must not happen while it is
  // being looped over. Without a matching pair the list is empty and nothing changes.
  std::vector<Property> pairs;
  for (const Property& p : t.PROPERTIES) {
    if (p.KEY == request.Key) pairs.push_back(p);
  }
  if (!is_relation(f)) {
    for (const Property& p : pairs) Remove_Property(ctx, t, p.KEY, p.VALUE, true);
    return;
  }
  // Every related ticket is checked before the first one is written; one
  // record per ticket, however many pairs name it.
  std::map<TNS, Ticket> related;
  for (const Property& p : pairs) {
    const TNS other = To_TNS(p.VALUE);
    // Read_Related_Ticket makes the same test, but this one comes first and words the error for a
    // pair found on T rather than for a value given by the user.
    if (other == t.NUMBER) {
      throw Program_Error("Special properties need different tickets, found " +
                          Quoted(t.NUMBER.str()) + " and " + Quoted(p.VALUE.str()) + " (ERR056)");
    }
    // With pairs naming 12, 12 and 15, two tickets are read, and both pairs for 12 share one
    // record.
    if (!related.contains(other)) {
      related.emplace(other, Read_Related_Ticket(ctx, t.NUMBER, p.VALUE, "056"));
    }
  }
  for (const Property& p : pairs) {
    // A reference into the map, so a second pair for the same ticket works on the record as the
    // first one left it. The lookup cannot fail, since the loop above entered every value.
    Ticket& other = related.at(To_TNS(p.VALUE));
    Remove_Property(ctx, other, request.Inverse_Key, To_OLS(t.NUMBER), true);
    Store_Ticket(ctx, other);
    Note_Ticket_Changed(ctx, other.NUMBER);
    Remove_Property(ctx, t, request.Key, p.VALUE, true);
  }
}

}  // namespace tw::operations
