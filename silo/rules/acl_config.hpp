// Reading the access stanzas of config.json, and the two text forms of a
// permission set. The silo configuration reader hands the values of the keys
// "acl_creation" and "acl_ticket" to the two readers here; their results
// become the Creation_Stanzas and Ticket_Stanzas of ACL_Config
// (core/acl_types.hpp). Ticket stanza selectors are read as text; the
// configuration reader parses them afterwards (parse_acl_selector). No state,
// no locks; any thread.
#pragma once

#include <string>

#include "core/acl_types.hpp"
#include "core/json_writer.hpp"

namespace tw::acl {

// One creation stanza per element of Array, in order. Members: "name"
// (default "Anonymous rule"), "group" or "notgroup", "crule" or "notcrule",
// "decision" ("allow" or "deny", exactly), "explain"; others are ignored.
// Any failure (ERR344 .. ERR347, an element that is not an object, a member
// of the wrong JSON type, an empty one-line text) is raised as Program_Error
// "JSON_To_Creation_Vector has exception (ERR352), " followed by the
// Exception_Text of the failure; no partial result.
ACL_Creation_Vectors JSON_To_Creation_Vector(const JSON_Value& array);

// One ticket stanza per element of Array, in order, each with its selector
// unparsed. Members: "name", "group" or "notgroup", "selector" (required),
// "decision" (required: letters l r t u e a h x ! i o m v, possibly none),
// "explain"; others are ignored. Any failure (ERR348, ERR349, ERR350, ERR367
// and the kinds above) is raised as Program_Error "JSON_To_Ticket_Vector has
// exception (ERR351), " followed by the Exception_Text of the failure.
ACL_Ticket_Vectors JSON_To_Ticket_Vector(const JSON_Value& array);

// Nine characters: for each permission in order its letter of "lrtueahx!"
// when granted, else the character of "________." at that place.
std::string Permission_Image(const Permission_Set& permissions);

// The letters of "lrtueahx!" of the granted permissions only, in order.
std::string Permission_Letters(const Permission_Set& permissions);

}  // namespace tw::acl
