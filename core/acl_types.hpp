// The types of the access-control configuration: the nine permissions and
// permission sets, the two kinds of access stanza (creation and ticket), and
// ACL_Config, the access part of the silo configuration. The readers that
// build stanzas from config.json and the evaluation of stanzas live in their
// own modules; this header holds only the types. Values, no locks.
//
// Equality is field by field; one-line texts (names, groups, crules, user
// names) ignore letter case.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/search_types.hpp"
#include "core/string_types.hpp"

namespace tw {

// The permissions, in the fixed order of Permission_Set, the decision letters
// and both text forms.
enum class ACL_Permission {
  ACL_LIST = 0,
  ACL_READ = 1,
  ACL_TITLE = 2,
  ACL_SUMMARY = 3,
  ACL_ENTRY = 4,
  ACL_ATTACHMENTS = 5,
  ACL_HIDE = 6,
  ACL_TRANSITIONS = 7,
  ACL_HIDDEN = 8
};
inline constexpr int ACL_Permission_Count = 9;
// The letter of each permission, indexed by permission.
inline constexpr std::array<char, ACL_Permission_Count> ACL_Permission_Letters = {
    'l', 'r', 't', 'u', 'e', 'a', 'h', 'x', '!'};
// The literal of each permission, as messages name it.
inline constexpr std::array<std::string_view, ACL_Permission_Count> ACL_Permission_Images = {
    "ACL_LIST",        "ACL_READ", "ACL_TITLE",       "ACL_SUMMARY", "ACL_ENTRY",
    "ACL_ATTACHMENTS", "ACL_HIDE", "ACL_TRANSITIONS", "ACL_HIDDEN"};

// Nine flags indexed by ACL_Permission; a permission is granted when its flag
// is true. The default has all nine false.
using Permission_Set = std::array<bool, ACL_Permission_Count>;

enum class ACL_Decision { ALLOW = 0, DENY = 1 };

// The fields both stanza kinds share; only the two stanza kinds are made.
struct ACL_COMMON {
  OLS Name;
  bool Any_Group = false;  // neither group nor notgroup: every user is in scope
  bool Not_Group = false;  // Group came from notgroup
  OLS Group;
  UBS Explain;
  bool operator==(const ACL_COMMON&) const = default;
};

// A creation stanza. Decision is always set by the reader; it starts at DENY.
struct ACL_CREATION : ACL_COMMON {
  bool Any_Crule = false;  // neither crule nor notcrule: applies to every crule
  bool Not_Crule = false;  // Crule came from notcrule
  OLS Crule;
  ACL_Decision Decision = ACL_Decision::DENY;
  bool operator==(const ACL_CREATION&) const = default;
};

// A ticket stanza. Parsed_Selector holds the parse of Selector once
// Selector_Parsed is true.
struct ACL_TICKET : ACL_COMMON {
  UBS Selector;
  bool Selector_Parsed = false;
  Parsed_Search_Key Parsed_Selector;
  Permission_Set Permissions{};
  bool operator==(const ACL_TICKET&) const = default;
};

// Stanzas in the order of their JSON array; the first that applies decides.
using ACL_Creation_Vectors = std::vector<ACL_CREATION>;
using ACL_Ticket_Vectors = std::vector<ACL_TICKET>;

// The access part of the silo configuration, filled from the config.json keys
// acl_debug, acl_groups, acl_creation and acl_ticket. The default (no groups,
// no stanzas) denies every creation and every ticket permission.
struct ACL_Config {
  bool Debug = false;                     // acl_debug
  OLS_OLS_Vectors_Maps Groups;            // acl_groups: group name to member user names
  ACL_Creation_Vectors Creation_Stanzas;  // acl_creation
  ACL_Ticket_Vectors Ticket_Stanzas;      // acl_ticket
  bool operator==(const ACL_Config&) const = default;
};

}  // namespace tw
