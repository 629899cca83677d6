/*
 * Decides access by walking the stanzas of the context's configuration in order and stopping at
 * the first that applies. Ticket checks go through matching_stanza, which tests the group scope
 * before the selector; creation checks run a loop of their own that tests the scope and then the
 * crule. Both load the configuration with silo_meta::Read before they walk the stanzas, and note a
 * match in ctx.Request. A refusal travels as a Permission_Denied exception, which the Has_
 * functions turn into false. Lists_Every_Ticket predicts the ticket checks without a ticket, so a
 * change to the scope or selector rules has to be made there too.
 */
#include "selection/acl.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "selection/ticket_matching.hpp"
#include "silo/rules/search_key.hpp"
#include "silo/rules/user_marks.hpp"
#include "silo/silo_meta.hpp"

namespace tw::acl {

namespace {

bool debug_on(const Client_Context_R& ctx) { return ctx.Config.acl.Debug; }

// Sends without testing the debug switch itself: callers test debug_on first, which also spares
// them building the text.
void debug(Client_Context_R& ctx, const std::string& text, Message_Mode mode) {
  ctx.Message(Message_Level::DEBUG, text, mode);
}

std::string lookup_description(const Client_Context_R& ctx, const Ticket& ticket) {
  return " (user " + ctx.User_ID() + ", ticket " + ticket.NUMBER + ")";
}

std::string check_description(const Client_Context_R& ctx, const Ticket& ticket,
                              ACL_Permission permission) {
  // The image table is indexed by the enumerator's value, so its order has to follow that of
  // ACL_Permission.
  return " (user " + ctx.User_ID() + ", permission " +
         std::string(ACL_Permission_Images[static_cast<int>(permission)]) + ", ticket " +
         ticket.NUMBER + ")";
}

std::string creation_description(const Client_Context_R& ctx, const OLS& crule) {
  return " (user " + ctx.User_ID() + ", crule " + crule + ")";
}

std::string denial_text(const UBS& explain) {
  return explain.empty() ? std::string("ACL: permission denied")
                         : "ACL: permission denied.  " + explain;
}

// The Latin-1 lower case of one byte, as misc::To_Lower maps it.
unsigned char lower(unsigned char c) {
  // In Latin-1 the capitals lie 0x20 below their small letters: 0xC9 becomes 0xE9. 0xD7 is the
  // multiplication sign inside that range; without the exception it would turn into 0xF7, the
  // division sign, and the two would compare equal.
  const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
  return upper ? static_cast<unsigned char>(c + 0x20) : c;
}

// True when A and B are equal after misc::To_Lower of each.
bool same_lower(std::string_view a, std::string_view b) {
  // Lower-casing maps one byte to one byte, so texts of different length can't be equal, and the
  // loop may index both with the same i.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool grants(const ACL_TICKET& stanza, ACL_Permission permission) {
  return stanza.Permissions[static_cast<int>(permission)];
}

// The key that decides whether Stanza's selector matches, for this context's
// user: the stored parse, unless it is missing (WRN364) or was made with a
// user's ID substituted into it; then a parse made now into Storage. Marks
// are bound to the acting user in Storage, so the stanza is never changed.
const Parsed_Search_Key& selector_for_user(Client_Context_R& ctx, const ACL_TICKET& stanza,
                                           const Ticket& ticket, Parsed_Search_Key& storage) {
  const Parsed_Search_Key* key = &stanza.Parsed_Selector;
  // Without a stored parse the selector is parsed again on each check of this stanza, with the
  // warning each time, because the result goes to the caller's storage and not into the
  // configuration.
  if (!stanza.Selector_Parsed) {
    ctx.Message(Message_Level::WARNING,
                "ACL: selector not parsed (WRN364) for ticket rule " + stanza.Name +
                    lookup_description(ctx, ticket),
                Message_Mode::FULL);
    parse_acl_selector(stanza.Selector, ctx, ctx.Config, storage);
    // The selector's text names the user but its stored parse holds no marks, so whatever was
    // substituted there need not be the acting user. Only a new parse is usable.
    key = &storage;
  } else if (!has_user_marks(stanza.Parsed_Selector) && names_user_id(stanza.Selector)) {
    parse_acl_selector(stanza.Selector, ctx, ctx.Config, storage);
    key = &storage;
  }
  if (has_user_marks(*key)) {
    // The key may already be the one in storage, so the bound copy is built apart and moved in
    // afterwards; storage is not overwritten while it is being read.
    Parsed_Search_Key bound = bind_user_id(*key, ctx.User_ID());
    storage = std::move(bound);
    key = &storage;
  }
  return *key;
}

}  // namespace

bool Is_User_In_Group_Scope(Client_Context_R& ctx, const ACL_COMMON& stanza, bool ug_match) {
  const bool dbg = debug_on(ctx);
  if (dbg) {
    debug(ctx, "ACL.Is_User_In_Group_Scope for user " + ctx.User_ID() + ", group " + stanza.Group,
          Message_Mode::NONE);
  }
  // Tested before Not_Group, so a stanza without a group takes in every user even if Not_Group is
  // set.
  if (stanza.Any_Group) {
    if (dbg) {
      debug(ctx, "ACL.Is_User_In_Group_Scope: return due to A.Any_Group true", Message_Mode::NONE);
    }
    return true;
  }
  bool result = false;
  // A match by the ticket's own property skips the lookup, so a group missing from the
  // configuration raises no ERR363 here.
  if (ug_match) {
    result = true;
  } else {
    const auto& groups = ctx.Config.acl.Groups;
    auto found = groups.find(stanza.Group);
    if (found != groups.end()) {
      result = Contains(found->second, ctx.User_ID());
    } else {
      ctx.Message(
          Message_Level::ERROR,
          "ACL: configuration error while looking for group “" + stanza.Group + "” (ERR363)",
          Message_Mode::FULL);
    }
  }
  // The inversion comes last and covers both ways into the group: a user who belongs through the
  // ticket's property is put out of scope just like one whom the group lists.
  if (stanza.Not_Group) {
    if (dbg) {
      debug(ctx, "ACL.Is_User_In_Group_Scope: inverting result because A.Not_Group is true",
            Message_Mode::NONE);
    }
    result = !result;
  }
  if (dbg) {
    debug(ctx, std::string("ACL.Is_User_In_Group_Scope returning ") + (result ? "TRUE" : "FALSE"),
          Message_Mode::NONE);
  }
  return result;
}

bool Does_ACL_UG_Match(Client_Context_R& ctx, const Ticket& ticket, const ACL_COMMON& stanza) {
  // Compared in place: listings check every ticket against every stanza.
  const OLS user = ctx.User_ID();
  const std::string_view group = stanza.Group.str();
  bool result = false;
  for (const Property& property : ticket.PROPERTIES) {
    const std::string_view value = property.VALUE.str();
    // The length is tested first, which keeps the substr calls and the index of the colon within
    // the value. For user "ann" and group "staff" the value must have 3 + 1 + 5 = 9 bytes, with
    // the colon at index 3, as in "Ann:STAFF".
    if (same_lower(property.KEY.str(), "acl_ug") &&
        value.size() == user.str().size() + 1 + group.size() &&
        same_lower(value.substr(0, user.str().size()), user.str()) &&
        value[user.str().size()] == ':' && same_lower(value.substr(user.str().size() + 1), group)) {
      result = true;
      break;
    }
  }
  if (debug_on(ctx)) {
    debug(ctx, std::string("ACL.Does_ACL_UG_Match returning ") + (result ? "TRUE" : "FALSE"),
          Message_Mode::NONE);
  }
  return result;
}

namespace {

// The body of Get_Ticket_ACL: the first stanza of the context's configuration
// that applies, or null. The stanza lives as long as the configuration.
const ACL_TICKET* matching_stanza(Client_Context_R& ctx, const Ticket& ticket) {
  // Cleared before anything can throw, so a failed or unmatched lookup doesn't show an earlier
  // match. ACL_Matched_Name is not cleared and means something only while ACL_Matched is true.
  ctx.Request.ACL_Matched = false;
  // Has to come before the debug switch and the stanzas are read, since both are part of the
  // configuration that this call may load.
  silo_meta::Read(ctx);
  const bool dbg = debug_on(ctx);
  // Debug texts are built only when they are sent: listings check every ticket.
  const std::string description = dbg ? lookup_description(ctx, ticket) : std::string();
  if (dbg) debug(ctx, "ACL: ticket check (2)" + description, Message_Mode::FULL);

  for (const ACL_TICKET& candidate : ctx.Config.acl.Ticket_Stanzas) {
    const bool ug_match = Does_ACL_UG_Match(ctx, ticket, candidate);
    if (!Is_User_In_Group_Scope(ctx, candidate, ug_match)) {
      if (dbg) {
        debug(ctx, "ACL: user NOT in scope for ticket rule " + candidate.Name + description,
              Message_Mode::FULL);
      }
      continue;
    }
    if (dbg) {
      debug(ctx, "ACL: user in scope for ticket rule " + candidate.Name + description,
            Message_Mode::FULL);
    }
    // Declared outside the call because selector_for_user may return a reference to it, which must
    // stay valid until the match is done.
    Parsed_Search_Key storage;
    if (Ticket_Matches_Selector(selector_for_user(ctx, candidate, ticket, storage), ticket)) {
      if (dbg) {
        debug(ctx, "ACL: selector matches for ticket rule " + candidate.Name + description,
              Message_Mode::FULL);
      }
      ctx.Request.ACL_Matched = true;
      ctx.Request.ACL_Matched_Name = candidate.Name;
      return &candidate;
    }
    if (dbg) {
      debug(ctx, "ACL: selector doesn't match for ticket rule " + candidate.Name + description,
            Message_Mode::FULL);
    }
  }
  return nullptr;
}

}  // namespace

bool Get_Ticket_ACL(Client_Context_R& ctx, const Ticket& ticket, ACL_TICKET& stanza) {
  const ACL_TICKET* found = matching_stanza(ctx, ticket);
  if (found != nullptr) stanza = *found;
  return found != nullptr;
}

void Check_Ticket_Permission(Client_Context_R& ctx, const Ticket& ticket, ACL_Permission permission,
                             bool quiet) {
  if (debug_on(ctx)) {
    debug(ctx, "ACL: ticket check (1)" + check_description(ctx, ticket, permission),
          Message_Mode::FULL);
  }
  const ACL_TICKET* found = matching_stanza(ctx, ticket);
  if (found == nullptr) {
    if (debug_on(ctx)) {
      debug(ctx, "ACL: default deny for ticket rule" + check_description(ctx, ticket, permission),
            Message_Mode::FULL);
    }
    if (!quiet) ctx.Message(Message_Level::ERROR, "ACL: permission denied", Message_Mode::FULL);
    throw Permission_Denied("");
  }
  const ACL_TICKET& stanza = *found;
  // Tested before ACL_HIDDEN, so a stanza that grants both the wanted permission and ACL_HIDDEN
  // allows the operation.
  if (grants(stanza, permission)) {
    if (!quiet && !stanza.Explain.empty()) {
      ctx.Message(Message_Level::INFORMATION,
                  "ACL: ticket operation allowed.  " + stanza.Explain +
                      check_description(ctx, ticket, permission),
                  Message_Mode::FULL);
    }
    return;
  }
  if (grants(stanza, ACL_Permission::ACL_HIDDEN)) {
    // Has_Ticket_Permission catches Permission_Denied only; the Constraint_Error below would pass
    // through it instead of giving false.
    if (quiet) throw Permission_Denied("");
    throw Constraint_Error("Ticket “" + ticket.NUMBER +
                           "” does not appear to exist in this silo (ERR031)");
  }
  if (!quiet) ctx.Message(Message_Level::ERROR, denial_text(stanza.Explain), Message_Mode::FULL);
  throw Permission_Denied("");
}

void Require_Ticket_Permission(Client_Context_R& ctx, const Ticket& ticket,
                               ACL_Permission permission) {
  Check_Ticket_Permission(ctx, ticket, permission, false);
}

bool Has_Ticket_Permission(Client_Context_R& ctx, const Ticket& ticket, ACL_Permission permission) {
  try {
    Check_Ticket_Permission(ctx, ticket, permission, true);
    return true;
  } catch (const Permission_Denied&) {
    return false;
  }
}

bool Lists_Every_Ticket(Client_Context_R& ctx) {
  silo_meta::Read(ctx);
  // With debugging on, each check sends messages, so callers can't skip the checks unnoticed.
  if (debug_on(ctx)) return false;
  for (const ACL_TICKET& stanza : ctx.Config.acl.Ticket_Stanzas) {
    // Is_User_In_Group_Scope without a ticket: a group that lists the user
    // decides the scope whatever "acl_ug" properties a ticket holds; one
    // that does not leaves it to them.
    if (!stanza.Any_Group) {
      const auto& groups = ctx.Config.acl.Groups;
      const auto found = groups.find(stanza.Group);
      // A user whom the group doesn't list could still be brought in by a ticket's "acl_ug"
      // property, so the scope can't be told from here.
      if (found == groups.end() || !Contains(found->second, ctx.User_ID())) return false;
      // The user is listed, so the inverted scope is false for any ticket and the next stanza has
      // to be looked at.
      if (stanza.Not_Group) continue;
    }
    // An unparsed selector would send WRN364 on a real check, and one that names the user has to
    // be bound or parsed for that user first; neither can be answered in advance.
    if (!stanza.Selector_Parsed || !stanza.Parsed_Selector.All_Tickets ||
        has_user_marks(stanza.Parsed_Selector) || names_user_id(stanza.Selector)) {
      return false;
    }
    // This stanza decides for all tickets, so later ones don't count: if it lacks ACL_LIST the
    // answer is false even when a later one grants it.
    return grants(stanza, ACL_Permission::ACL_LIST);
  }
  return false;
}

Permission_Set Ticket_Permissions(Client_Context_R& ctx, const Ticket& ticket) {
  if (debug_on(ctx)) {
    debug(ctx, "ACL: get for ticket " + lookup_description(ctx, ticket), Message_Mode::FULL);
  }
  ACL_TICKET stanza;
  // The whole set is returned as stored. ACL_HIDDEN gets no special treatment here, unlike in
  // Check_Ticket_Permission, so callers see it as one more member.
  if (Get_Ticket_ACL(ctx, ticket, stanza)) return stanza.Permissions;
  ctx.Message(Message_Level::WARNING,
              "Somehow asked for a ticket's ACL but there is no ACL set!" +
                  lookup_description(ctx, ticket) + " (WRN431)",
              Message_Mode::CONSOLE_ONLY);
  return {};
}

void Check_Creation_Permission(Client_Context_R& ctx, const OLS& crule, bool report) {
  ctx.Request.ACL_Matched = false;
  silo_meta::Read(ctx);
  const bool dbg = debug_on(ctx);
  const std::string description = dbg ? creation_description(ctx, crule) : std::string();
  if (dbg) debug(ctx, "ACL: creation check" + description, Message_Mode::FULL);
  if (!ctx.Has_User_ID())
    throw Program_Error("Username must be set to call this operation (ERR368)");

  for (const ACL_CREATION& stanza : ctx.Config.acl.Creation_Stanzas) {
    // No ticket exists yet whose property could put the user into the group, so membership rests
    // on the configured groups alone.
    if (!Is_User_In_Group_Scope(ctx, stanza, false)) {
      if (dbg) {
        debug(ctx, "ACL: user NOT in scope for creation rule " + stanza.Name + description,
              Message_Mode::FULL);
      }
      continue;
    }
    if (dbg) {
      debug(ctx, "ACL: user in scope for creation rule " + stanza.Name + description,
            Message_Mode::FULL);
    }
    // The inequality flips the comparison when Not_Crule is set: for a stanza with Crule "a" and
    // Not_Crule, a request for "b" gives false != true and matches, while "a" gives true != true
    // and doesn't. Any_Crule overrides both.
    const bool crule_matches = stanza.Any_Crule || ((stanza.Crule == crule) != stanza.Not_Crule);
    if (!crule_matches) {
      if (dbg) {
        debug(ctx, "ACL: crule doesn't match for creation rule " + stanza.Name + description,
              Message_Mode::FULL);
      }
      continue;
    }
    ctx.Request.ACL_Matched = true;
    ctx.Request.ACL_Matched_Name = stanza.Name;
    const bool allow = stanza.Decision == ACL_Decision::ALLOW;
    // Both branches reach the same decision; the silent one lets Has_Creation_Permission probe a
    // crule without messages from the deciding stanza.
    if (report) {
      if (dbg) {
        debug(ctx, "ACL: crule matches for creation rule " + stanza.Name + description,
              Message_Mode::FULL);
      }
      if (allow) {
        if (!stanza.Explain.empty()) {
          ctx.Message(Message_Level::INFORMATION,
                      "ACL: ticket creation allowed.  " + stanza.Explain, Message_Mode::FULL);
        }
        return;
      }
      ctx.Message(Message_Level::ERROR, denial_text(stanza.Explain), Message_Mode::FULL);
      throw Permission_Denied("");
    }
    if (allow) return;
    throw Permission_Denied("");
  }
  if (dbg) {
    debug(ctx, "ACL: default deny for creation rule" + description, Message_Mode::FULL);
  }
  // Reached when no stanza applied, and then ACL_Matched is still false. That tells a default
  // denial from one decided by a stanza, which leaves it true.
  ctx.Message(Message_Level::ERROR, "ACL: permission denied", Message_Mode::FULL);
  throw Permission_Denied("");
}

void Require_Creation_Permission(Client_Context_R& ctx) {
  Check_Creation_Permission(ctx, ctx.Request.Crule, true);
}

bool Has_Creation_Permission(Client_Context_R& ctx, const OLS& crule) {
  try {
    Check_Creation_Permission(ctx, crule, false);
    return true;
  } catch (const Permission_Denied&) {
    return false;
  }
}

}  // namespace tw::acl
