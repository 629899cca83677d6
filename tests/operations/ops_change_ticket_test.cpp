/*
 * Tests changes to a ticket's title, summary, tags and entries, both successful and refused. Table
 * rows carry functions that fill in the request and, for the successful changes, inspect the
 * ticket read back afterwards, and each row runs on a new silo. Histories and messages are
 * compared as whole lists, so an extra line fails a test just as a lacking one does. Whether a
 * change is stored or refused, no pending history may remain in the context.
 */
#include "operations/ops_change_ticket.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/ops_silo.hpp"

namespace tw::operations {
namespace {

using test::Ops_Silo;
using Lines = std::vector<std::string>;

// Builds the ticket without storing it; the caller has to put it into the silo. Entries are
// numbered from 1, so the default of 0 for hidden hides none. The tags hold red twice and Blue
// with a capital, which the cases on equal tags and on letter case rely on.
Ticket with_entries(Ops_Silo& silo, int count, int hidden = 0) {
  Ticket t = silo.Make("T1", "Printer jams");
  t.TAGS = {To_OLS("red"), To_OLS("Blue"), To_OLS("red")};
  for (int i = 1; i <= count; ++i) {
    t.ENTRIES.push_back({To_MLS("entry " + std::to_string(i)), i, To_OLS("ann"), i == hidden});
  }
  return t;
}

TEST(Ops_Change_Ticket, Each_Case_Changes_The_Ticket_And_Records_Its_History) {
  struct Case {
    const char* name;
    Operation op;
    // Receives a request already addressed to T1, so a row sets just the fields that its operation
    // needs.
    std::function<void(Operation_Request&)> set;
    std::function<void(const Ticket&)> check;
    Lines history;
    Lines messages;
  } cases[] = {
      {"title",
       Operation::SET_TITLE,
       [](auto& r) { r.Title = To_OLS("Paper jams"); },
       [](const Ticket& t) { EXPECT_EQ(t.TITLE.str(), "Paper jams"); },
       {"title_change|kim|Changed title from “Printer jams” to “Paper jams”|0"},
       {}},
      {"same title still recorded",
       Operation::SET_TITLE,
       [](auto& r) { r.Title = To_OLS("Printer jams"); },
       [](const Ticket& t) { EXPECT_EQ(t.TITLE.str(), "Printer jams"); },
       {"title_change|kim|Changed title from “Printer jams” to “Printer jams”|0"},
       {}},
      {"summary",
       Operation::SET_SUMMARY,
       [](auto& r) { r.Summary = To_MLS("Two\nlines"); },
       [](const Ticket& t) { EXPECT_EQ(t.SUMMARY.str(), "Two\nlines"); },
       {"summary_change|kim|Changed summary from “Summary of T1” to “Two\nlines”|0"},
       {}},
      {"add tag",
       Operation::ADD_TAG,
       [](auto& r) { r.Tag = To_OLS("Green"); },
       [](const Ticket& t) { EXPECT_EQ(t.TAGS.back().str(), "Green"); },
       {"tag_change|kim|Added tag “Green”|0"},
       {}},
      {"add tag present in other case",
       Operation::ADD_TAG,
       [](auto& r) { r.Tag = To_OLS("blue"); },
       [](const Ticket& t) {
         // The comparison ignores case, so blue finds Blue. The stored spelling stays and no
         // fourth tag appears.
         ASSERT_EQ(t.TAGS.size(), 3u);
         EXPECT_EQ(t.TAGS[1].str(), "Blue");
       },
       {},
       {"WARN|Tag “blue” is already on this ticket, ignoring."}},
      {"remove first of two equal tags",
       Operation::REMOVE_TAG,
       [](auto& r) { r.Tag = To_OLS("RED"); },
       [](const Ticket& t) {
         // RED matches the red at the front and removes just that one, so red, Blue, red becomes
         // Blue, red. The history quotes the tag as requested, not as stored.
         ASSERT_EQ(t.TAGS.size(), 2u);
         EXPECT_EQ(t.TAGS[0].str(), "Blue");
         EXPECT_EQ(t.TAGS[1].str(), "red");
       },
       {"tag_change|kim|Removed tag “RED”|0"},
       {}},
      {"remove missing tag",
       Operation::REMOVE_TAG,
       [](auto& r) { r.Tag = To_OLS("green"); },
       [](const Ticket& t) { EXPECT_EQ(t.TAGS.size(), 3u); },
       {},
       {"WARN|Tag “green” isn't on this ticket, ignoring."}},
      {"add entry",
       Operation::ADD_ENTRY,
       [](auto& r) { r.Comment = To_MLS("Fixed.\n"); },
       [](const Ticket& t) {
         // Hidden entries keep their numbers: with three entries, one of them hidden, the new one
         // gets 4.
         ASSERT_EQ(t.ENTRIES.size(), 4u);
         EXPECT_EQ(t.ENTRIES[3], (Ticket_Entry{To_MLS("Fixed.\n"), 4, To_OLS("kim"), false}));
       },
       {"add_entry|kim|Add entry number  4|4"},
       {}},
      {"add empty entry",
       Operation::ADD_ENTRY,
       [](auto&) {},
       [](const Ticket& t) { EXPECT_EQ(t.ENTRIES.back().TEXT.str(), ""); },
       {"add_entry|kim|Add entry number  4|4"},
       {}},
      {"hide entry",
       Operation::REMOVE_ENTRY,
       [](auto& r) { r.Entry_Num = 3; },
       [](const Ticket& t) {
         // Entry 3 sits at index 2. Hiding sets the flag and leaves the text in place.
         EXPECT_TRUE(t.ENTRIES[2].HIDDEN);
         EXPECT_EQ(t.ENTRIES[2].TEXT.str(), "entry 3");
       },
       {"hide_entry|kim|Hide entry number  3|3"},
       {}},
      {"hide hidden entry",
       Operation::REMOVE_ENTRY,
       [](auto& r) { r.Entry_Num = 2; },
       [](const Ticket& t) { EXPECT_TRUE(t.ENTRIES[1].HIDDEN); },
       {},
       {"WARN|This entry is already hidden."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops_Silo silo;
    // Entry 2 is hidden from the start, which the row on hiding a hidden entry needs.
    silo.Put(with_entries(silo, 3, 2));
    c.set(silo.Request(c.op, "T1"));
    silo.Run();
    c.check(silo.Get("T1"));
    EXPECT_EQ(silo.History("T1"), c.history);
    EXPECT_EQ(silo.Messages(), c.messages);
    EXPECT_EQ(silo.Notices, Lines{"T1"});  // warnings too rewrite the ticket
    // Lines left here would be history that was gathered but not written.
    EXPECT_TRUE(silo.ctx.Pending_History.empty());
  }
}

TEST(Ops_Change_Ticket, Refusals_Leave_The_Silo_As_It_Was) {
  struct Case {
    const char* name;
    const char* user;
    Operation op;
    std::function<void(Operation_Request&)> set;
    const char* failure;  // empty: refused by message
  } cases[] = {
      {"title without t", "reader", Operation::SET_TITLE, [](auto& r) { r.Title = To_OLS("x"); },
       "PERMISSION_DENIED"},
      {"summary without u", "reader", Operation::SET_SUMMARY, [](auto&) {}, "PERMISSION_DENIED"},
      {"tag without x", "reader", Operation::ADD_TAG, [](auto& r) { r.Tag = To_OLS("x"); },
       "PERMISSION_DENIED"},
      {"untag without x", "reader", Operation::REMOVE_TAG, [](auto& r) { r.Tag = To_OLS("red"); },
       "PERMISSION_DENIED"},
      {"entry without e", "reader", Operation::ADD_ENTRY, [](auto&) {}, "PERMISSION_DENIED"},
      {"hiding without h", "reader", Operation::REMOVE_ENTRY, [](auto&) {}, "PERMISSION_DENIED"},
      {"entry past the last", "kim", Operation::REMOVE_ENTRY, [](auto& r) { r.Entry_Num = 4; }, ""},
      {"missing ticket before permission", "lister", Operation::SET_TITLE,
       [](auto& r) {
         // The lookup of the ticket comes before the permission check, so lister is told that T9
         // is missing and does not get a denial.
         r.Number = To_TNS("T9");
         r.Title = To_OLS("x");
       },
       "Ticket “T9” does not appear to exist in this silo (ERR031)"},
      {"empty number", "kim", Operation::ADD_TAG,
       [](auto& r) {
         // An empty number is treated like an unknown ticket and gives the same error, with
         // nothing between the quotes.
         r.Number = TNS();
         r.Tag = To_OLS("x");
       },
       "Ticket “” does not appear to exist in this silo (ERR031)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops_Silo silo;
    silo.Put(with_entries(silo, 3));
    // Has to follow the storing of the ticket, or that setup step would count as a change.
    const auto before = silo.Snapshot();
    silo.User(c.user);
    c.set(silo.Request(c.op, "T1"));
    std::string failure;
    try {
      silo.Run();
    } catch (const Coded_Error& e) {
      // Denials are compared by their kind alone, other coded errors by their full text.
      failure = e.Kind() == std::string("PERMISSION_DENIED") ? e.Kind() : e.what();
    }
    EXPECT_EQ(failure, c.failure);
    // Nothing was thrown, which fits just the row that asks for entry 4 of a ticket with three
    // entries; that refusal arrives as a message.
    if (failure.empty()) {
      EXPECT_EQ(silo.Messages(), Lines{"ERR |No such entry for this ticket (ERR126)"});
    }
    EXPECT_EQ(silo.Snapshot(), before);
    EXPECT_TRUE(silo.Notices.empty());
    EXPECT_TRUE(silo.ctx.Pending_History.empty());
  }
}

TEST(Ops_Change_Ticket, Wrong_Operation_And_Missing_Silo) {
  Ops_Silo silo;
  // Change_Ticket doesn't accept SET_STATUS. The interface is set as well because the error text
  // names both.
  silo.Request(Operation::SET_STATUS, "T1").Via = Interface_Kind::WEB;
  try {
    Change_Ticket(silo.ctx);
    // Reached when nothing was thrown; without it, a lacking error would let the test pass.
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "In Change_Ticket with operation SET_STATUS and interface WEB (ERR022)");
  }
  silo.Request(Operation::SET_TITLE, "T1");
  // Without an active silo the refusal is a message and not an exception. The flag is switched off
  // just for this one call.
  silo.ctx.Silo_Set = false;
  Change_Ticket(silo.ctx);
  silo.ctx.Silo_Set = true;
  EXPECT_EQ(silo.Messages(), Lines{"ERR |Need an active silo! (ERR123)"});
}

}  // namespace
}  // namespace tw::operations
