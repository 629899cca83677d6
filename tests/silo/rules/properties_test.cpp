/*
 * Checks how property keys are classified and how date-like values and search patterns are brought
 * to a standard form. The functions under test change their key and value arguments in place, so
 * the tables list the text expected afterwards beside the result. Messages are part of the
 * contract too: the Handler stores them down to DEBUG, and the tests compare them with what was
 * reported. A value that does not parse gives an ERROR message and a false flag, while a
 * well-formed date that does not exist raises Invalid_Date_Error.
 */
#include "silo/rules/properties.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"

namespace tw {
namespace {

using namespace properties;

// These texts are compared in full with the stored ERROR messages, so a change of wording or code
// in the library must be repeated here.
const std::string k_err111 = "Expected a whole number for this value (0 or more) (ERR111)";
const std::string k_err497 = "Can't determine prefix in relative date (ERR497)";
const std::string k_err494 = "Negative (-) values not permitted in this context (ERR494)";

OLS_Vectors ols(std::initializer_list<const char*> texts) {
  OLS_Vectors out;
  for (const char* t : texts) out.push_back(To_OLS(t));
  return out;
}

// A handler that keeps every message, DEBUG included.
struct Handler {
  // Members are built in declaration order, so the guard on TW_MESSAGELEVEL is in place before the
  // handler is constructed. Swapping the two would let the environment of the test run reach the
  // handler first.
  testing::Env_Guard level{"TW_MESSAGELEVEL", std::nullopt};
  Message_R handler;
  // The This_Key message that the tests compare is sent at DEBUG, so a higher threshold would make
  // them fail.
  Handler() { handler.Set_Level(Message_Level::DEBUG); }
  MM_Vectors take() { return handler.Take_Messages(); }
};

TEST(Properties, Is_Special_Property_Table) {
  using F = Special_Property_Flags;
  // The four flag patterns shared by the rows below. Keys with the relation pattern are also
  // respelled and given an inverse, as "REQUIRED_BY" becomes "Required_By" with the inverse
  // "Requires". Keys with the other patterns keep the spelling they came with.
  const F relation{true, false, false, true, false};
  const F status{true, true, false, false, true};
  const F cloned{true, false, true, false, true};
  const F system{true, false, true, false, false};
  struct Case {
    const char* key;
    F flags;
    const char* key_after;
    const char* inverse;
  };
  // Case does not matter for the match, but the whole key must agree: "Relates" and "Closed_Vi"
  // are beginnings of special keys and get no flags. For the update key, both the blank and the
  // underscore spelling count.
  const std::vector<Case> cases = {
      {"relates_to", relation, "Relates_To", "Relates_To"},
      {"REQUIRED_BY", relation, "Required_By", "Requires"},
      {"REQUIRES", relation, "Requires", "Required_By"},
      {"superticket_of", relation, "Superticket_Of", "Subticket_Of"},
      {"subticket_of", relation, "Subticket_Of", "Superticket_Of"},
      {"closed_via", status, "closed_via", "DUMMY"},
      {"MERGED", status, "MERGED", "DUMMY"},
      {"Duplicate", status, "Duplicate", "DUMMY"},
      {"closed", status, "closed", "DUMMY"},
      {"cloned_from", cloned, "cloned_from", "DUMMY"},
      {"Cloned_TO", cloned, "Cloned_TO", "DUMMY"},
      {"Opened_By", {false, false, false, false, true}, "Opened_By", "DUMMY"},
      {"opened", system, "opened", "DUMMY"},
      {"last update", system, "last update", "DUMMY"},
      {"LAST_UPDATE", system, "LAST_UPDATE", "DUMMY"},
      {"earliest", system, "earliest", "DUMMY"},
      {"Assigned", {}, "Assigned", "DUMMY"},
      {"Relates", {}, "Relates", "DUMMY"},
      {"Closed_Vi", {}, "Closed_Vi", "DUMMY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    OLS key = To_OLS(c.key);
    // Starting from a leftover value shows that the function writes the inverse even for a key
    // that has none, in which case it becomes "DUMMY".
    OLS inverse = To_OLS("stale");
    EXPECT_EQ(Is_Special_Property(key, inverse), c.flags);
    EXPECT_EQ(key.str(), c.key_after);  // exact spelling
    EXPECT_EQ(inverse.str(), c.inverse);
  }
}

TEST(Properties, Property_Requires_Format_Table) {
  using F = Property_Format_Flags;
  struct Case {
    const char* key;
    const char* value;
    F flags;
    const char* key_after;
    const char* value_after;
    std::string error;  // the one ERROR message expected, or empty
  };
  // The first flag tells that the key demands a format and the second that the value met it. The
  // third is true for the built-in keys and false for those found in org_date_keys, which also
  // keep their own spelling. A good value is rewritten, as "240310" to "2024-03-10" or "007" to
  // "7". A bad one stays as given.
  const std::vector<Case> cases = {
      {"deadline", "20240105", {true, true, true}, "Deadline", "2024-01-05", ""},
      {"SCHEDULED", "2024/3/7x", {true, false, true}, "Scheduled", "2024/3/7x", k_err497},
      {"review", "240310", {true, true, true}, "Review", "2024-03-10", ""},
      {"scheduled_repeats", "+03D", {true, true, true}, "Scheduled_Repeats", "+3d", ""},
      {"DEADLINE_REPEATS", "++2w", {true, true, true}, "Deadline_Repeats", "++2w", ""},
      {"review_repeats", "-1d", {true, false, true}, "Review_Repeats", "-1d", k_err494},
      {"deadline_warning", "007", {true, true, true}, "Deadline_Warning", "7", ""},
      {"Deadline_Warning", "-1", {true, false, true}, "Deadline_Warning", "-1", k_err111},
      {"deadline_warning", "x", {true, false, true}, "Deadline_Warning", "x", k_err111},
      {"due_date", "2024.12.31", {true, true, false}, "due_date", "2024-12-31", ""},
      {"DUE_DATE", "soon", {true, false, false}, "DUE_DATE", "soon", k_err497},
      {"Follow_Up", "20240105", {}, "Follow_Up", "20240105", ""},
      {"Owner", "alice", {}, "Owner", "alice", ""},
  };
  // Due_Date is matched without regard to case. Follow_Up is left out of the list, so its
  // date-like value must come through unchanged.
  const OLS_Vectors org_date_keys = ols({"Start", "Due_Date"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    Handler h;
    OLS key = To_OLS(c.key);
    OLS value = To_OLS(c.value);
    EXPECT_EQ(Property_Requires_Format(h.handler, key, value, org_date_keys), c.flags);
    EXPECT_EQ(key.str(), c.key_after);
    EXPECT_EQ(value.str(), c.value_after);
    // The DEBUG text holds the key as the caller wrote it, so it has to be sent before the key is
    // respelled. It also comes ahead of any ERROR.
    MM_Vectors expected = {{Message_Level::DEBUG, std::string("This_Key=") + c.key}};
    if (!c.error.empty()) expected.push_back({Message_Level::ERROR, c.error});
    EXPECT_EQ(h.take(), expected);
  }
}

TEST(Properties, Impossible_Dates_Raise_And_Leave_Value) {
  Handler h;
  Silo_Config config;
  OLS key = To_OLS("deadline");
  OLS value = To_OLS("20230230");
  // February has no 30th day, so this is not handled like unreadable text: an exception replaces
  // the ERROR message and the false flag. The value must not be half rewritten when it is thrown.
  EXPECT_THROW(Property_Requires_Format(h.handler, key, value, {}), Invalid_Date_Error);
  EXPECT_EQ(value.str(), "20230230");

  OLS search_key = To_OLS("review");
  UBS pattern = "2023-04-31";
  EXPECT_THROW(Normalise_Date_Search_Term(h.handler, search_key, pattern, config),
               Invalid_Date_Error);
  EXPECT_EQ(pattern, "2023-04-31");
}

TEST(Properties, Normalise_Date_Search_Term_Table) {
  Silo_Config config;
  config.irules_pkv_date = ols({"Follow_Up"});
  config.irules_pkv_org_date = ols({"Due_Date"});
  struct Case {
    const char* key;
    UBS pattern;
    bool result;
    const char* key_after;
    UBS pattern_after;
    bool parser_message;  // the date parser reported an ERROR
  };
  // Built-in date keys get a capital first letter and lower case for the rest, so "last_update"
  // becomes "Last_update", while keys from either configuration list keep their spelling. Blanks
  // inside a pattern are tolerated, as " 2024 01 05 " gives "2024-01-05". With a blank instead of
  // the underscore, "Last update" is not a date key here, although Is_Special_Property accepts
  // that form.
  const std::vector<Case> cases = {
      {"scheduled", "20240105", true, "Scheduled", "2024-01-05", false},
      {"DEADLINE", "2024-1-5x", false, "Deadline", "2024-1-5x", true},
      {"review", " 2024 01 05 ", true, "Review", "2024-01-05", false},
      {"opened", "20231231", true, "Opened", "2023-12-31", false},
      {"last_update", "19991231", true, "Last_update", "1999-12-31", false},
      {"earliest", "not a date", false, "Earliest", "not a date", true},
      {"earliest", "  ", false, "Earliest", "  ", true},
      {"follow_up", "20240105", true, "follow_up", "2024-01-05", false},
      {"DUE_DATE", "20240105", true, "DUE_DATE", "2024-01-05", false},
      {"due_date", "*2024*", false, "due_date", "*2024*", true},
      {"Opened_by", "20240105", false, "Opened_by", "20240105", false},
      {"Last update", "20240105", false, "Last update", "20240105", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " ~ " + c.pattern);
    Handler h;
    OLS key = To_OLS(c.key);
    UBS pattern = c.pattern;
    EXPECT_EQ(Normalise_Date_Search_Term(h.handler, key, pattern, config), c.result);
    EXPECT_EQ(key.str(), c.key_after);
    EXPECT_EQ(pattern, c.pattern_after);
    MM_Vectors said = h.take();
    // Stops this test before said[0] is read from an empty vector.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], (Stored_Message{Message_Level::DEBUG, std::string("This_Key=") + c.key}));
    // One message is the DEBUG line. A second is the parser's complaint, expected only where the
    // key is a date key but the pattern is no date. A key that is not a date key returns false
    // without one.
    EXPECT_EQ(said.size(), c.parser_message ? 2u : 1u);
  }
}

TEST(Properties, Date_Search_Keys_Differ_From_Format_Keys) {
  // A key that only irules_pkv_date lists is a date key for searches but
  // requires no format of property values.
  Handler h;
  Silo_Config config;
  config.irules_pkv_date = ols({"Follow_Up"});
  OLS key = To_OLS("Follow_Up");
  OLS value = To_OLS("20240105");
  // The list passed here, irules_pkv_org_date, is empty. Follow_Up stands only in irules_pkv_date,
  // which this function is not given.
  EXPECT_EQ(Property_Requires_Format(h.handler, key, value, config.irules_pkv_org_date),
            Property_Format_Flags{});
  // The pattern is an OLS here and a UBS in the table test, so both argument types must go on
  // being accepted.
  OLS pattern = To_OLS("20240105");
  EXPECT_TRUE(Normalise_Date_Search_Term(h.handler, key, pattern, config));
  EXPECT_EQ(pattern.str(), "2024-01-05");
}

}  // namespace
}  // namespace tw
