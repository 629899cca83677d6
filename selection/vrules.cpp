/*
 * Tests one ticket against the built-in rules, then the configuration's required keys, then its
 * lists of permitted values, and inserts a text for each problem into the caller's set. A problem
 * found doesn't stop the later checks, so a ticket can gather several texts. Only an exception,
 * such as one from parsing a selector, ends the run early.
 */
#include "selection/vrules.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/quoting.hpp"
#include "core/utils.hpp"
#include "selection/ticket_matching.hpp"
#include "silo/rules/search_key.hpp"

namespace tw::vrules {

namespace {

// A ticket that has the property key must also have the property needs, or it gets message.
struct Built_In_Rule {
  const char* key;
  const char* needs;
  const char* message;
};

const Built_In_Rule k_built_in_rules[] = {
    {"Deadline_Warning", "Deadline",
     "Ticket has Deadline_Warning but doesn't have a Deadline.  Either remove the warning or add "
     "a deadline."},
    {"Scheduled_Repeats", "Scheduled",
     "Ticket has Scheduled_Repeats but doesn't have a Scheduled date.  Either remove the _Repeats "
     "property or add a Scheduled property."},
    {"Review_Repeats", "Review",
     "Ticket has Review_Repeats but doesn't have a Review date.  Either remove the _Repeats "
     "property or add a Review property."},
    {"Deadline_Repeats", "Deadline",
     "Ticket has Deadline_Repeats but doesn't have a Deadline date.  Either remove the _Repeats "
     "property or add a Deadline."},
};

// The keys of the built-in rules, made once: every listed ticket is checked.
struct Built_In_Keys {
  OLS key;
  OLS needs;
};

// Built on the first call; C++ makes the set-up of a local static safe when several threads arrive
// at once. Entry i belongs to k_built_in_rules[i], and Validate_Ticket relies on that to find the
// message, so both must keep the same order and length.
const std::vector<Built_In_Keys>& built_in_keys() {
  static const std::vector<Built_In_Keys> keys = [] {
    std::vector<Built_In_Keys> made;
    for (const Built_In_Rule& rule : k_built_in_rules) {
      made.push_back({To_OLS(rule.key), To_OLS(rule.needs)});
    }
    return made;
  }();
  return keys;
}

}  // namespace

void Validate_Ticket(const Ticket& t, const Silo_Config& config, Context_Base_R& ctx,
                     UBS_Sets& messages) {
  const std::vector<Built_In_Keys>& keys = built_in_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (Has_Property(t.PROPERTIES, keys[i].key) && !Has_Property(t.PROPERTIES, keys[i].needs)) {
      messages.insert(k_built_in_rules[i].message);
    }
  }

  // Counts each rule, also those that find nothing, so the number in the text is the rule's place
  // in the configuration: if only the second of three rules fails, the text says 2.
  int number = 0;
  for (const VRule_PK_Required& rule : config.vrules_pk_required) {
    ++number;
    Parsed_Search_Key selector;
    // Comes before the match, so a malformed selector throws even for a ticket that has the
    // required key.
    Parse_Search_Key(rule.SELECTOR.str(), ctx, config, selector);
    if (Ticket_Matches_Selector(selector, t) && !Has_Property(t.PROPERTIES, rule.KEY)) {
      messages.insert("Ticket matches selector " + rule.SELECTOR.str() +
                      ", but doesn't have required key " + Quoted(rule.KEY.str()) +
                      " (vrules_pk_required  " + std::to_string(number) + ")");
    }
  }

  for (const Property& p : t.PROPERTIES) {
    auto entry = config.vrules_pkv_values.find(p.KEY);
    // A key without an entry may have any value. A key whose entry is an empty list permits none,
    // so each of its values is reported.
    if (entry == config.vrules_pkv_values.end()) continue;
    const OLS_Vectors& permitted = entry->second;
    if (std::find(permitted.begin(), permitted.end(), p.VALUE) != permitted.end()) continue;
    messages.insert("Ticket has key " + p.KEY.str() + ", but value " + Quoted(p.VALUE.str()) +
                    " isn't in permitted values: " + utils::OLS_Vector_To_String(permitted) +
                    " (vrules_pkv_values)");
  }
}

}  // namespace tw::vrules
