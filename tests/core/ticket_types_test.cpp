/*
 * Checks the ticket records: looking up properties by key, when two tickets are equal, and the
 * texts of the statuses. Lookups go through the properties in order and ignore letter case. Ticket
 * equality follows from the types of the fields, so a change of case matters in some of them and
 * not in others.
 */
#include "core/ticket_types.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tw {
namespace {

Property prop(const char* k, const char* v) { return {To_OLS(k), To_OLS(v)}; }

TEST(Tickets, Property_Lookups_On_Empty_Vector) {
  Property_Vectors none;
  EXPECT_FALSE(Has_Property(none, To_OLS("Deadline")));
  try {
    Get_Property(none, To_OLS("Deadline"));
    FAIL();
  } catch (const Key_Not_Found& e) {
    // The exception carries just the error code, not the key that was asked for.
    EXPECT_STREQ(e.what(), "(ERR027)");
  }
  // The lookup that does not throw answers with a made-up property: the key as asked and a fixed
  // text as its value. Callers that must tell a missing key from a real value need Has_Property.
  Property missing = Get_Property_Value(none, To_OLS("Review"));
  EXPECT_EQ(missing.KEY.str(), "Review");
  EXPECT_EQ(missing.VALUE.str(), "[Key not found]");
}

TEST(Tickets, Property_Lookups_Take_First_Match_Ignoring_Case) {
  // The last two keys are equal when case is ignored, so the lookups below have to settle on the
  // earlier one.
  Property_Vectors ps = {prop("Owner", "anna"), prop("Deadline", "2024-01-01"),
                         prop("deadline", "2024-02-02")};
  EXPECT_TRUE(Has_Property(ps, To_OLS("DEADLINE")));
  // The whole key has to match; a beginning is not enough.
  EXPECT_FALSE(Has_Property(ps, To_OLS("Dead")));
  Property p = Get_Property(ps, To_OLS("DEADLINE"));
  EXPECT_EQ(p.KEY.str(), "Deadline");
  EXPECT_EQ(p.VALUE.str(), "2024-01-01");
  Property v = Get_Property_Value(ps, To_OLS("deadline"));
  // A key that is found comes back as it is stored, not as it was asked for.
  EXPECT_EQ(v.KEY.str(), "Deadline");
  EXPECT_EQ(v.VALUE.str(), "2024-01-01");
  EXPECT_THROW(Get_Property(ps, To_OLS("Review")), Key_Not_Found);
  Property missing = Get_Property_Value(ps, To_OLS("rEVIEW"));
  // The text is compared here because comparing OLS values would hide a change of case.
  EXPECT_EQ(missing.KEY.str(), "rEVIEW");
}

// OLS fields ignore case, while MLS texts and file names are compared exactly. Lists must have the
// same length and order, so swapping two tags makes the tickets differ.
TEST(Tickets, Ticket_Equality_Rules) {
  Ticket base;
  base.NUMBER = To_TNS("0012");
  base.TITLE = To_OLS("Fix the pump");
  base.SUMMARY = To_MLS("Pump leaks\nbadly");
  base.STATUS = Status::OPEN;
  base.TAGS = {To_OLS("urgent"), To_OLS("plant")};
  base.PROPERTIES = {prop("Owner", "anna")};
  base.ENTRIES = {Ticket_Entry{To_MLS("seen"), 1, To_OLS("bob"), false}};
  base.ATTACHMENTS = {Attachment{"a.png", "a_1.png", 1, To_OLS("bob"), To_MLS("pic"), false}};

  struct Case {
    const char* what;
    std::function<void(Ticket&)> change;
    bool equal;
  } cases[] = {
      {"title case", [](Ticket& t) { t.TITLE = To_OLS("FIX THE PUMP"); }, true},
      {"tag case", [](Ticket& t) { t.TAGS[0] = To_OLS("URGENT"); }, true},
      {"property case", [](Ticket& t) { t.PROPERTIES[0] = prop("OWNER", "Anna"); }, true},
      {"entry author case", [](Ticket& t) { t.ENTRIES[0].WHO = To_OLS("Bob"); }, true},
      {"summary case", [](Ticket& t) { t.SUMMARY = To_MLS("pump leaks\nbadly"); }, false},
      {"tag order", [](Ticket& t) { std::swap(t.TAGS[0], t.TAGS[1]); }, false},
      {"extra tag", [](Ticket& t) { t.TAGS.push_back(To_OLS("x")); }, false},
      {"status", [](Ticket& t) { t.STATUS = Status::DONE; }, false},
      {"entry hidden", [](Ticket& t) { t.ENTRIES[0].HIDDEN = true; }, false},
      {"entry text case", [](Ticket& t) { t.ENTRIES[0].TEXT = To_MLS("Seen"); }, false},
      {"attachment name case", [](Ticket& t) { t.ATTACHMENTS[0].ORIGINAL_FILENAME = "A.png"; },
       false},
      {"attachment author case", [](Ticket& t) { t.ATTACHMENTS[0].WHO = To_OLS("BOB"); }, true},
      {"attachment number", [](Ticket& t) { t.ATTACHMENTS[0].ATTACHMENT_NUM = 2; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one change cannot hide or cause the result of another.
    Ticket other = base;
    c.change(other);
    EXPECT_EQ(other == base, c.equal);
  }
}

TEST(Tickets, Status_Texts_In_Status_Order) {
  const char* expected[] = {"New",       "Open",      "Waiting", "Deferred", "Done",
                            "Cancelled", "Abandoned", "Merged",  "Duplicate"};
  for (int i = 0; i < Status_Count; ++i) {
    SCOPED_TRACE(i);
    // The table is indexed by the status number, so a status put in the middle would shift the
    // texts after it.
    EXPECT_EQ(Status_Texts[i], expected[i]);
  }
  // Names and texts need not agree: GAVEUP reads "Abandoned".
  EXPECT_EQ(status_text(Status::GAVEUP), "Abandoned");
  EXPECT_EQ(status_text(Status::NNEW), "New");
}

}  // namespace
}  // namespace tw
