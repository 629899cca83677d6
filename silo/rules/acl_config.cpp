/*
 * Turns the two lists of access stanzas from JSON into typed vectors and writes a permission set
 * back as text. Both public readers go through read_all, which walks the array, calls the reader
 * for one element and puts a prefix before any failure text. The two element readers share
 * read_common for name and group, then take their own members and finish with read_explain. A
 * ticket's decision string becomes bits of a Permission_Set through grant_letter, and the two text
 * functions at the end read that same type.
 */
#include "silo/rules/acl_config.hpp"

#include <initializer_list>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"
#include "core/string_types_json.hpp"

namespace tw::acl {

namespace {

constexpr std::string_view k_anonymous = "Anonymous rule";

// Object_Of is called for its refusal of a value that is not an object, so a wrong element fails
// at the first question put to it, the one for "name".
bool has(const JSON_Value& object, std::string_view member) {
  json_reader::Object_Of(object);
  return object.contains(std::string(member));
}

// Name, Group, Not_Group, Any_Group and Explain; Both_Groups_Error when the
// element has both "group" and "notgroup".
void read_common(const JSON_Value& element, ACL_COMMON& stanza, const char* both_groups_error) {
  stanza.Name = has(element, "name") ? Get_OLS(element, "name") : To_OLS(k_anonymous);
  if (has(element, "group")) {
    // Without this check "group" would win and "notgroup" be dropped without notice. The caller
    // supplies the text because creation stanzas report ERR344 and ticket stanzas ERR348.
    if (has(element, "notgroup")) throw Program_Error(both_groups_error);
    stanza.Group = Get_OLS(element, "group");
  } else if (has(element, "notgroup")) {
    stanza.Group = Get_OLS(element, "notgroup");
    stanza.Not_Group = true;
  } else {
    stanza.Any_Group = true;
  }
}

void read_explain(const JSON_Value& element, ACL_COMMON& stanza) {
  if (has(element, "explain")) {
    stanza.Explain = json_reader::String_Of(json_reader::Member_Of(element, "explain"));
  }
}

ACL_CREATION read_creation(const JSON_Value& element) {
  ACL_CREATION stanza;
  read_common(element, stanza,
              "Silo ACL configuration has both group and notgroup in same stanza (ERR344)");
  if (has(element, "crule")) {
    if (has(element, "notcrule")) {
      throw Program_Error(
          "Silo ACL configuration has both crule and notcrule in same stanza (ERR345)");
    }
    stanza.Crule = Get_OLS(element, "crule");
  } else if (has(element, "notcrule")) {
    stanza.Crule = Get_OLS(element, "notcrule");
    stanza.Not_Crule = true;
  } else {
    stanza.Any_Crule = true;
  }
  if (!has(element, "decision")) {
    throw Program_Error("Silo ACL configuration is missing decision (ERR346)");
  }
  const std::string& decision = json_reader::String_Of(json_reader::Member_Of(element, "decision"));
  if (decision == "allow") {
    stanza.Decision = ACL_Decision::ALLOW;
  } else if (decision == "deny") {
    stanza.Decision = ACL_Decision::DENY;
  } else {
    throw Program_Error(
        "Silo ACL configuration has decision which is not \"allow\" or \"deny\" (ERR347)");
  }
  read_explain(element, stanza);
  return stanza;
}

// Adds the permissions of one letter and takes none away, so order and repeats in a decision do
// not matter: "hi" and "ihl" both end as ACL_LIST, ACL_READ and ACL_HIDE.
void grant_letter(char letter, Permission_Set& permissions) {
  using P = ACL_Permission;
  auto grant = [&](std::initializer_list<P> granted) {
    for (P p : granted) permissions[static_cast<int>(p)] = true;
  };
  switch (letter) {
    case 'l':
      grant({P::ACL_LIST});
      break;
    case 'r':
      grant({P::ACL_READ});
      break;
    case 't':
      grant({P::ACL_TITLE});
      break;
    case 'u':
      grant({P::ACL_SUMMARY});
      break;
    case 'e':
      grant({P::ACL_ENTRY});
      break;
    case 'a':
      grant({P::ACL_ATTACHMENTS});
      break;
    case 'h':
      grant({P::ACL_HIDE});
      break;
    case 'x':
      grant({P::ACL_TRANSITIONS});
      break;
    case '!':
      grant({P::ACL_HIDDEN});
      break;
    case 'i':
      grant({P::ACL_LIST, P::ACL_READ});
      break;
    case 'o':
      grant({P::ACL_LIST, P::ACL_READ, P::ACL_ENTRY, P::ACL_ATTACHMENTS});
      break;
    case 'm':
      grant({P::ACL_LIST, P::ACL_READ, P::ACL_TITLE, P::ACL_SUMMARY, P::ACL_ENTRY,
             P::ACL_ATTACHMENTS, P::ACL_TRANSITIONS});
      break;
    // One permission more than 'm', namely ACL_HIDE. ACL_HIDDEN comes only from '!', so the full
    // set of nine is written "v!".
    case 'v':
      grant({P::ACL_LIST, P::ACL_READ, P::ACL_TITLE, P::ACL_SUMMARY, P::ACL_ENTRY,
             P::ACL_ATTACHMENTS, P::ACL_HIDE, P::ACL_TRANSITIONS});
      break;
    default:
      throw Program_Error("Silo ACL configuration has unrecognised decision character (ERR350)");
  }
}

ACL_TICKET read_ticket(const JSON_Value& element) {
  ACL_TICKET stanza;
  read_common(element, stanza,
              "Silo ACL configuration has both group and notgroup in same stanza (ERR348)");
  if (!has(element, "selector")) {
    throw Program_Error("Silo ACL configuration stanza missing selector (ERR349)");
  }
  // Read with String_Of and not Get_OLS, so an empty text is let through here; parse_acl_selector
  // takes an empty selector as every ticket.
  stanza.Selector = json_reader::String_Of(json_reader::Member_Of(element, "selector"));
  if (!has(element, "decision")) {
    throw Program_Error("Silo ACL configuration is missing decision (ERR367)");
  }
  for (char letter : json_reader::String_Of(json_reader::Member_Of(element, "decision"))) {
    grant_letter(letter, stanza.Permissions);
  }
  read_explain(element, stanza);
  return stanza;
}

template <typename Stanza, typename Reader>
std::vector<Stanza> read_all(const JSON_Value& array, Reader read, const char* prefix) {
  // Array_Of runs inside the try block too, so a value that is not an array gets the same prefix
  // as a bad element. One failing element discards the stanzas already read.
  try {
    std::vector<Stanza> stanzas;
    for (const JSON_Value& element : json_reader::Array_Of(array)) {
      stanzas.push_back(read(element));
    }
    return stanzas;
  } catch (const std::exception& e) {
    throw Program_Error(prefix + misc::Exception_Text(e));
  }
}

}  // namespace

ACL_Creation_Vectors JSON_To_Creation_Vector(const JSON_Value& array) {
  return read_all<ACL_CREATION>(array, read_creation,
                                "JSON_To_Creation_Vector has exception (ERR352), ");
}

ACL_Ticket_Vectors JSON_To_Ticket_Vector(const JSON_Value& array) {
  return read_all<ACL_TICKET>(array, read_ticket, "JSON_To_Ticket_Vector has exception (ERR351), ");
}

std::string Permission_Image(const Permission_Set& permissions) {
  // Both strings are indexed by permission number and need one character for each permission, in
  // the same order. With just the first two granted the result is "lr______.".
  static constexpr std::string_view k_granted = "lrtueahx!";
  static constexpr std::string_view k_refused = "________.";
  std::string image;
  for (int i = 0; i < ACL_Permission_Count; ++i) {
    image += permissions[i] ? k_granted[i] : k_refused[i];
  }
  return image;
}

// Gives single letters even where the stanza used a group letter: a decision of "i" comes back as
// "lr". A set with nothing granted gives an empty string.
std::string Permission_Letters(const Permission_Set& permissions) {
  std::string letters;
  for (int i = 0; i < ACL_Permission_Count; ++i) {
    if (permissions[i]) letters += ACL_Permission_Letters[i];
  }
  return letters;
}

}  // namespace tw::acl
