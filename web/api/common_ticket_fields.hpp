// The block of keys that ends every answer handing a ticket to the ticket
// page (the GET ticket answer and the POST answers with the changed ticket):
// the property values the silo shows as hyperlinks, the ticket's validation
// texts, and the configuration's lists for colouring, date pickers and
// suggestions. Both routines read the ticket and its validation texts from
// Ctx.Response (as the show or change operation left them) and the silo
// configuration from Ctx, which they load first when it is not loaded
// (Maybe_Lock_And_Read_Metadata, taking the reader lock only for that).
//
// Keys that a routine set before it fails stay in the answer; its failure
// passes on to the caller's failure path. Messages go to Ctx with mode NONE.
// Run on the request's thread against its own context; no state.
#pragma once

#include "core/context.hpp"
#include "core/json_writer.hpp"

namespace tw::web_api {

// The built-in suggested property keys, in the order they are offered.
inline constexpr std::string_view Builtin_Suggested_Keys[] = {
    "Relates_To",       "Required_By", "Requires",          "Superticket_Of",
    "Subticket_Of",     "Scheduled",   "Scheduled_Repeats", "Deadline",
    "Deadline_Repeats", "Review",      "Review_Repeats",    "Deadline_Warning"};

// Sets "render_pkv_hyperlinks": for each property P of the ticket, in order,
// the rules of render_p_as_hyperlinks are walked in order:
//  - a rule without "key": WARNING "Missing key in render_p_as_hyperlinks,
//    not applying substitutions (WRN504)" and P gets no link;
//  - a rule whose "key" (a one-line text) equals P's key (letter case
//    ignored) but that has no "target": WARNING "Missing target for key
//    <key as written> in render_p_as_hyperlinks (WRN503)", next rule;
//  - a matching rule with a target: {"key": P's key, "value": P's value,
//    "href": the target (one-line text) with ${value} (P's value),
//    ${userid} and $${ substituted}, and P's rules end.
// Throws Constraint_Error "A rule of render_p_as_hyperlinks is not a JSON
// object (ERR950)", "The “key” of a rule of render_p_as_hyperlinks is not a
// text (ERR951)" or "The “target” of a rule of render_p_as_hyperlinks is not
// a text (ERR952)" for a rule reached that is malformed so, To_OLS's ERR097
// for a key, target or link that is empty as a one-line text, and what
// loading the configuration throws.
void Add_PKV_Hyperlinks(Client_Context_R& ctx, JSON_Value& answer);

// Sets, in this order: "validation" (Response.Validation), the three colour
// arrays exactly as configured, "irules_pkv_date", "irules_pkv_org_date"
// (the configured list, then Scheduled, Deadline, Review), "suggested_tags",
// "suggested_property_keys" (the configured keys, the built-in keys, then
// each key of vrules_pkv_values not yet among them, letter case ignored) and
// "suggested_property_kv" (the configured pairs, then one pair per value of
// vrules_pkv_values, in the map's order). The configuration is not changed.
// Throws what loading the configuration throws.
void Add_Common_Ticket_Fields(Client_Context_R& ctx, JSON_Value& answer);

}  // namespace tw::web_api
