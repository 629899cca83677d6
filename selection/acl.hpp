// Access-control evaluation: whether the user of a client context may create
// a ticket with a given crule, and which permissions the user holds on a
// given ticket, decided by the stanzas of the context's ACL_Config. The first
// stanza that applies decides; when none applies, creation is denied and the
// user holds no permission on the ticket.
//
// Each lookup and creation check sets the request's ACL_Matched (and, when a
// stanza decides, ACL_Matched_Name). With the silo's acl_debug on, every step
// is reported at level DEBUG. A ticket stanza's selector that names
// "${userid}" is bound to the acting user for each check, as one literal
// value; the stored parse of the selector never holds a user's ID.
//
// The operations run on the caller's thread on the context's own copy of the
// configuration and take no lock of their own; loading the configuration
// (when the context has none yet) may take the silo reader lock.
#pragma once

#include "core/acl_types.hpp"
#include "core/context.hpp"
#include "core/ticket_types.hpp"

namespace tw::acl {

// True when the user is in Stanza's scope: every user for a stanza without
// group; else membership of Group in acl_groups (or Ug_Match, when the ticket
// itself puts the user into the group), inverted for a notgroup stanza. A
// group missing from acl_groups sends ERROR "ACL: configuration error while
// looking for group “G” (ERR363)" and counts as no membership.
bool Is_User_In_Group_Scope(Client_Context_R& ctx, const ACL_COMMON& stanza, bool ug_match);

// True when some property of Ticket has the key "acl_ug" and the value
// "<user>:<group of Stanza>" (both ignoring letter case).
bool Does_ACL_UG_Match(Client_Context_R& ctx, const Ticket& ticket, const ACL_COMMON& stanza);

// Finds the first ticket stanza whose scope holds the user and whose selector
// matches Ticket; copies it into Stanza and returns true, or returns false
// and leaves Stanza as it was. A stanza whose selector was not parsed sends
// WARNING WRN364 and is parsed now. Throws what loading the configuration,
// parsing a selector or matching throws.
bool Get_Ticket_ACL(Client_Context_R& ctx, const Ticket& ticket, ACL_TICKET& stanza);

// Returns when the user holds Permission on Ticket. Otherwise throws
// Permission_Denied (after ERROR "ACL: permission denied[.  <explain>]" unless
// Quiet), or, when the deciding stanza grants ACL_HIDDEN and not Quiet,
// Constraint_Error "Ticket “N” does not appear to exist in this silo
// (ERR031)". An allowing stanza with an explanation sends INFORMATION unless
// Quiet.
void Check_Ticket_Permission(Client_Context_R& ctx, const Ticket& ticket, ACL_Permission permission,
                             bool quiet);

// Check_Ticket_Permission, not quiet.
void Require_Ticket_Permission(Client_Context_R& ctx, const Ticket& ticket,
                               ACL_Permission permission);

// Check_Ticket_Permission, quiet: false when it throws Permission_Denied (a
// hidden ticket included); every other failure passes to the caller.
bool Has_Ticket_Permission(Client_Context_R& ctx, const Ticket& ticket, ACL_Permission permission);

// Whether Has_Ticket_Permission(Ctx, T, ACL_LIST) holds for every ticket T
// with no message sent, as the configuration alone tells: acl_debug is off,
// and the first ticket stanza whose scope holds the user whatever a ticket
// holds grants list and has a parsed selector that matches every ticket
// ("*" or "all") and names no user; the stanzas before it hold the user out
// of scope whatever a ticket holds (an inverted group that lists the user).
// A stanza whose scope or selector depends on the ticket, or whose group is
// not configured, before the deciding one makes it false, and so does a
// configuration in which no stanza decides. Reads the configuration as the
// checks do; sends nothing.
bool Lists_Every_Ticket(Client_Context_R& ctx);

// The permissions of the stanza that decides for Ticket; the empty set, after
// WARNING (console only) "... (WRN431)", when none does.
Permission_Set Ticket_Permissions(Client_Context_R& ctx, const Ticket& ticket);

// Returns when the first creation stanza that applies to the user and Crule
// allows; throws Permission_Denied when it denies or none applies. Report
// decides whether the allow / deny messages are sent; the default-deny ERROR
// "ACL: permission denied" is sent either way. Throws Program_Error "Username
// must be set to call this operation (ERR368)" when the context has no user.
void Check_Creation_Permission(Client_Context_R& ctx, const OLS& crule, bool report);

// Check_Creation_Permission for the request's Crule, reporting.
void Require_Creation_Permission(Client_Context_R& ctx);

// Check_Creation_Permission without reporting: false when it throws
// Permission_Denied; every other failure (ERR368 included) passes on.
bool Has_Creation_Permission(Client_Context_R& ctx, const OLS& crule);

}  // namespace tw::acl
