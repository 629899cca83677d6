/*
 * Classifies property keys by looking them up in small constant tables, and checks or normalises
 * the values of keys that need a fixed form. Key, inverse, value and pattern are in-out
 * parameters: a match puts the table's spelling into the key, and an accepted date replaces the
 * text given. The tables overlap on purpose, since searches accept more date keys than property
 * values do. Value checks are left to the dates functions, which report through the caller's
 * handler.
 */
#include "silo/rules/properties.hpp"

#include <array>
#include <string_view>

#include "core/dates.hpp"
#include "core/errors.hpp"

namespace tw::properties {

namespace {

struct Relation_Key {
  std::string_view key;
  std::string_view inverse;
};

// Each pair needs a row in both directions, because the lookup compares only the first column:
// "requires" finds the third row and yields "Required_By".
constexpr std::array<Relation_Key, 5> k_relation_keys = {{
    {"Relates_To", "Relates_To"},
    {"Required_By", "Requires"},
    {"Requires", "Required_By"},
    {"Superticket_Of", "Subticket_Of"},
    {"Subticket_Of", "Superticket_Of"},
}};

constexpr std::array<std::string_view, 4> k_status_keys = {"Closed_Via", "Merged", "Duplicate",
                                                           "Closed"};
constexpr std::array<std::string_view, 2> k_clone_keys = {"Cloned_From", "Cloned_To"};
constexpr std::array<std::string_view, 4> k_system_keys = {"Opened", "Last update", "Last_update",
                                                           "Earliest"};

constexpr std::array<std::string_view, 3> k_date_keys = {"Scheduled", "Deadline", "Review"};
constexpr std::array<std::string_view, 3> k_repeat_keys = {"Scheduled_Repeats", "Deadline_Repeats",
                                                           "Review_Repeats"};
constexpr std::string_view k_warning_key = "Deadline_Warning";
constexpr std::array<std::string_view, 6> k_search_date_keys = {
    "Scheduled", "Deadline", "Review", "Opened", "Last_update", "Earliest"};

bool same_key(const OLS& key, std::string_view name) { return key == To_OLS(name); }

// The first of Names equal to Key, or the empty view.
template <std::size_t N>
std::string_view find_key(const OLS& key, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (same_key(key, name)) return name;
  }
  // The empty view can serve as "not found" because no table holds an empty name.
  return {};
}

// Has to run before the key is rewritten, so that the message shows the key as the caller gave it.
void debug_key(Message_R& handler, const OLS& key) {
  handler.Handler_Message(Message_Level::DEBUG, "This_Key=" + key, Message_Mode::NONE);
}

}  // namespace

Special_Property_Flags Is_Special_Property(OLS& key, OLS& inverse) {
  inverse = To_OLS(k_no_inverse);
  for (const Relation_Key& relation : k_relation_keys) {
    if (same_key(key, relation.key)) {
      key = To_OLS(relation.key);
      inverse = To_OLS(relation.inverse);
      // The flags are filled by position in the order the struct declares them; this row sets
      // Special_Prop and Two_Tickets. Reordering the struct would change the meaning of these
      // lists without an error.
      return {true, false, false, true, false};
    }
  }
  if (!find_key(key, k_status_keys).empty()) return {true, true, false, false, true};
  if (!find_key(key, k_clone_keys).empty()) return {true, false, true, false, true};
  if (same_key(key, "Opened_by")) return {false, false, false, false, true};
  if (!find_key(key, k_system_keys).empty()) return {true, false, true, false, false};
  return {};
}

Property_Format_Flags Property_Requires_Format(Message_R& handler, OLS& key, OLS& value,
                                               const OLS_Vectors& org_date_keys) {
  debug_key(handler, key);
  if (std::string_view name = find_key(key, k_date_keys); !name.empty()) {
    key = To_OLS(name);
    // The key takes the table's spelling even when the value turns out not to be a date; only
    // Matches_Format tells the two cases apart.
    return {true, dates::Normalise_Date(handler, value), true};
  }
  if (std::string_view name = find_key(key, k_repeat_keys); !name.empty()) {
    key = To_OLS(name);
    return {true, dates::Check_Repeat_Spec(handler, value).Valid, true};
  }
  if (same_key(key, k_warning_key)) {
    key = To_OLS(k_warning_key);
    return {true, dates::Check_Whole_Number(handler, value), true};
  }
  // Reached only after the built-in tables, so a configured key that is also built in, such as
  // Deadline, still reports Unique_Key.
  if (Contains(org_date_keys, key)) return {true, dates::Normalise_Date(handler, value), false};
  return {};
}

bool Normalise_Date_Search_Term(Message_R& handler, OLS& key, OLS& pattern,
                                const Silo_Config& config) {
  debug_key(handler, key);
  if (std::string_view name = find_key(key, k_search_date_keys); !name.empty()) {
    // The key is already rewritten when the pattern is then refused, so a caller that needs the
    // old spelling after a false result must pass a copy.
    key = To_OLS(name);
  } else if (!Contains(config.irules_pkv_date, key) && !Contains(config.irules_pkv_org_date, key)) {
    return false;
  }
  // Normalise_Date leaves the value alone unless it accepts it.
  return dates::Normalise_Date(handler, pattern);
}

bool Normalise_Date_Search_Term(Message_R& handler, OLS& key, UBS& pattern,
                                const Silo_Config& config) {
  // A pattern with nothing left under the one-line rules stays the empty
  // text, which the date parser refuses like any other non-date.
  OLS date;
  try {
    date = To_OLS(pattern);
  } catch (const Program_Error&) {
  }
  // The pattern is assigned only after success, so a refusal or an exception from the date check
  // leaves the caller's text as it was.
  if (!Normalise_Date_Search_Term(handler, key, date, config)) return false;
  pattern = date.str();
  return true;
}

}  // namespace tw::properties
