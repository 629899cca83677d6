// The property keys to which the system itself gives a meaning. Three
// questions, each answered from a fixed table, keys compared without regard
// to letter case:
//   Is_Special_Property         how may a property with this key be changed,
//                               kept on two tickets or cloned; for the five
//                               relation keys, the key the other ticket
//                               carries;
//   Property_Requires_Format    must values of this key be a date, a repeat
//                               specification or a whole number, and is the
//                               given value one (rewritten to normal form);
//   Normalise_Date_Search_Term  is a search term's key a date key, and its
//                               pattern a date.
// No state: any thread. Messages go through the caller's handler, which
// serialises them itself.
#pragma once

#include "core/message_handler.hpp"
#include "core/silo_config.hpp"
#include "core/string_types.hpp"

namespace tw::properties {

struct Special_Property_Flags {
  bool Special_Prop = false;      // the system gives the key a meaning
  bool Use_Status = false;        // set and removed only by a status change
  bool No_Direct_Change = false;  // kept by the system; no property command
  bool Two_Tickets = false;       // names another ticket, which carries Inverse
  bool Skip_On_Clone = false;     // not copied into a clone
  bool operator==(const Special_Property_Flags&) const = default;
};

struct Property_Format_Flags {
  bool Requires_Format = false;  // values of the key must have a fixed form
  bool Matches_Format = false;   // the value has it (false when none is required)
  bool Unique_Key = false;       // one of the seven built-in format keys
  bool operator==(const Property_Format_Flags&) const = default;
};

// The inverse of every key that is not a relation key.
inline constexpr std::string_view k_no_inverse = "DUMMY";

// The flags of Key. Relates_To, Required_By, Requires, Superticket_Of and
// Subticket_Of: Key becomes the table's spelling and Inverse the key of the
// other ticket (Relates_To, Requires, Required_By, Subticket_Of,
// Superticket_Of). Every other key keeps its text and Inverse is "DUMMY".
// Closed_Via, Merged, Duplicate, Closed: status only, not cloned.
// Cloned_From, Cloned_To: no direct change, not cloned. Opened_by: not
// special, not cloned. Opened, "Last update", Last_update, Earliest: no
// direct change. Any other key: all false. Raises nothing.
Special_Property_Flags Is_Special_Property(OLS& key, OLS& inverse);

// Sends DEBUG "This_Key=<Key as given>" (mode NONE), then checks Value by
// the key's required form:
//   Scheduled, Deadline, Review          a date (dates::Normalise_Date; Value
//                                        becomes "%Y-%m-%d" when accepted);
//   Scheduled_Repeats, Deadline_Repeats,
//   Review_Repeats                       a repeat specification
//                                        (dates::Check_Repeat_Spec);
//   Deadline_Warning                     a whole number of 0 or more
//                                        (dates::Check_Whole_Number, ERR111);
// these seven give Unique_Key and Key in the spelling above. A key in
// Org_Date_Keys (the configuration's irules_pkv_org_date) needs a date and
// keeps its text; any other key needs nothing and all flags are false. The
// checks send their own ERROR messages through Handler. An impossible day
// (30 February) raises dates' Invalid_Date_Error, a relative step out of
// range its Range_Error; Value is not rewritten then.
Property_Format_Flags Property_Requires_Format(Message_R& handler, OLS& key, OLS& value,
                                               const OLS_Vectors& org_date_keys);

// Sends DEBUG "This_Key=<Key as given>" (mode NONE). True when Key is a date
// key of searches (Scheduled, Deadline, Review, Opened, Last_update,
// Earliest, given back in that spelling, or a key of the configuration's
// irules_pkv_date or irules_pkv_org_date, kept as given) and Pattern is a
// date that dates::Normalise_Date accepts; Pattern is then "%Y-%m-%d".
// Otherwise false with Pattern exactly as it came in (a pattern with nothing
// left under the one-line text rules counts as no date). Normalise_Date's
// Invalid_Date_Error and Range_Error pass through with Pattern unchanged.
bool Normalise_Date_Search_Term(Message_R& handler, OLS& key, UBS& pattern,
                                const Silo_Config& config);
// The same for a pattern already held as a one-line text.
bool Normalise_Date_Search_Term(Message_R& handler, OLS& key, OLS& pattern,
                                const Silo_Config& config);

}  // namespace tw::properties
