/*
 * Changes ticket statuses through SET_STATUS and checks both tickets that a merge or duplicate
 * link joins. set_status fills the request and runs it; refusals are built by hand and read
 * through Run_Failure. A link consists of Merged or Duplicate plus Closed_Via on the ticket, and a
 * back reference on its partner, so the tests compare both sides. Further cases cover the closing
 * time, repeating deadlines, the lock a write needs and the checks made before a change starts.
 */
#include "operations/ops_status.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "operations/ops_two_tickets.hpp"
#include "support/ops_silo.hpp"

namespace tw::operations {
namespace {

using test::Ops_Silo;
using Lines = std::vector<std::string>;

void set_status(Ops_Silo& silo, const std::string& number, Status status,
                const std::string& other = "") {
  Operation_Request& r = silo.Request(Operation::SET_STATUS, number);
  r.Status = status;
  if (!other.empty()) r.Other_Ticket = To_TNS(other);
  silo.Run();
}

TEST(Ops_Status, Same_Status_Warns_And_Changes_Nothing) {
  Ops_Silo silo;
  silo.Add("A", "A ticket", Status::MERGED, {{"Merged", "B"}, {"Closed_Via", "B"}});
  silo.Add("B", "B ticket", Status::OPEN, {{"Merged", "A"}});
  const auto before = silo.Snapshot();
  // Ticket C does not exist, yet nothing fails: equal statuses end the operation before the
  // requested partner matters.
  set_status(silo, "A", Status::MERGED, "C");
  EXPECT_EQ(silo.Messages(),
            Lines{"WARN|Current and requested status are the same, changing nothing."});
  EXPECT_EQ(silo.Snapshot(), before);
  EXPECT_EQ(silo.Notices, Lines{"A"});
}

TEST(Ops_Status, Merge_Links_Both_Tickets_And_Reopening_Unlinks_Them) {
  Ops_Silo silo;
  silo.Add("A");
  silo.Add("B");
  silo.Add("C");
  set_status(silo, "A", Status::MERGED, "B");
  set_status(silo, "C", Status::MERGED, "B");
  EXPECT_EQ(silo.Get("A").STATUS, Status::MERGED);
  EXPECT_EQ(silo.Properties("A"), (Lines{"Merged=B", "Closed_Via=B"}));
  // B collects one Merged pair for each ticket merged into it, so reopening A later has to remove
  // its pair by key and value, not by key alone.
  EXPECT_EQ(silo.Properties("B"), (Lines{"Merged=A", "Merged=C"}));
  EXPECT_EQ(silo.History("A"),
            (Lines{"property_change|kim|Added Merged and Closed_Via to B due to status change|0",
                   "status_change|kim|Changed status from “Open” to “Merged”|0"}));
  EXPECT_EQ(silo.History("B"),
            (Lines{"property_change|kim|Added Merged due to status change on ticket “A”|0",
                   "property_change|kim|Added Merged due to status change on ticket “C”|0"}));
  EXPECT_EQ(silo.Notices, (Lines{"B", "A", "B", "C"}));  // the partner first

  set_status(silo, "A", Status::OPEN);
  EXPECT_EQ(silo.Properties("A"), Lines{});
  EXPECT_EQ(silo.Properties("B"), Lines{"Merged=C"});  // C's link stays
  const Lines a = silo.History("A");
  EXPECT_EQ(Lines(a.begin() + 2, a.end()),
            (Lines{"property_change|kim|Removed Merged and Closed_Via to B due to status change|0",
                   "status_change|kim|Changed status from “Merged” to “Open”|0"}));
  EXPECT_EQ(silo.History("B").back(),
            "property_change|kim|Removed Merged due to status change on ticket “A”|0");
}

TEST(Ops_Status, Relink_Writes_Old_Partner_Then_New_Partner_Then_The_Ticket) {
  Ops_Silo silo;
  silo.Add("A", "A ticket", Status::MERGED, {{"Merged", "B"}, {"Closed_Via", "B"}});
  silo.Add("B", "B ticket", Status::OPEN, {{"Merged", "A"}});
  silo.Add("C");
  // Relinking unlinks B and links C in one run. Three tickets are written, A last and only once,
  // and A's history lists the steps in the same order.
  set_status(silo, "A", Status::DUPLICATE, "C");
  EXPECT_EQ(silo.Properties("A"), (Lines{"Duplicate=C", "Closed_Via=C"}));
  EXPECT_EQ(silo.Properties("B"), Lines{});
  EXPECT_EQ(silo.Properties("C"), Lines{"Duplicate=A"});
  EXPECT_EQ(silo.Notices, (Lines{"B", "C", "A"}));
  EXPECT_EQ(silo.History("A"),
            (Lines{"property_change|kim|Removed Merged and Closed_Via to B due to status change|0",
                   "property_change|kim|Added Duplicate and Closed_Via to C due to status change|0",
                   "status_change|kim|Changed status from “Merged” to “Duplicate”|0"}));

  // Relinking to the same partner keeps one consistent record of it.
  set_status(silo, "A", Status::MERGED, "C");
  // C is old and new partner at once here: Duplicate=A must go and Merged=A must come. Working on
  // two separate copies of C would lose one of the two changes.
  EXPECT_EQ(silo.Properties("C"), Lines{"Merged=A"});
  EXPECT_EQ(silo.Properties("A"), (Lines{"Merged=C", "Closed_Via=C"}));
}

TEST(Ops_Status, Refused_Changes_Leave_Every_Ticket_As_It_Was) {
  struct Case {
    const char* name;
    const char* ticket;
    Status status;
    const char* other;
    const char* user;
    const char* failure;
  } cases[] = {
      {"merge into itself", "O", Status::MERGED, "O", "kim",
       "Must merge/duplicate different tickets, was given “O” and “O” (ERR051)"},
      {"no partner", "O", Status::DUPLICATE, "", "kim",
       "Ticket “” does not appear to exist in this silo (ERR031)"},
      {"missing partner", "O", Status::MERGED, "Z9", "kim",
       "Ticket “Z9” does not appear to exist in this silo (ERR031)"},
      {"partner without x", "O", Status::MERGED, "L", "kim", "PERMISSION_DENIED"},
      {"ticket without x", "O", Status::DONE, "", "reader", "PERMISSION_DENIED"},
      // The old partner B is checked and kept when the new one is refused.
      {"relink to a missing ticket", "M", Status::DUPLICATE, "Z9", "kim",
       "Ticket “Z9” does not appear to exist in this silo (ERR031)"},
      {"relink to itself", "M", Status::DUPLICATE, "M", "kim",
       "Must merge/duplicate different tickets, was given “M” and “M” (ERR051)"},
      {"relink without x on the new partner", "M", Status::DUPLICATE, "L", "kim",
       "PERMISSION_DENIED"},
      {"unlink without x on the old partner", "N", Status::OPEN, "", "kim", "PERMISSION_DENIED"},
      {"merged without Closed_Via", "X", Status::OPEN, "", "kim", "(ERR027)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops_Silo silo;
    silo.Add("O");
    silo.Add("B", "B ticket", Status::OPEN, {{"Merged", "M"}});
    // Reopening N has to remove the Merged pair from L, so the missing permission on L refuses the
    // change of N too.
    silo.Add("L", "locked one", Status::OPEN, {{"Merged", "N"}});
    silo.Add("M", "M ticket", Status::MERGED, {{"Merged", "B"}, {"Closed_Via", "B"}});
    silo.Add("N", "N ticket", Status::MERGED, {{"Merged", "L"}, {"Closed_Via", "L"}});
    // X has Merged but no Closed_Via, the state that the last row expects to be refused with
    // ERR027.
    silo.Add("X", "X ticket", Status::MERGED, {{"Merged", "B"}});
    const auto before = silo.Snapshot();
    silo.User(c.user);
    Operation_Request& r = silo.Request(Operation::SET_STATUS, c.ticket);
    r.Status = c.status;
    // An empty name becomes a default TNS instead of going through To_TNS; the "no partner" row
    // expects it to be refused as a ticket that does not exist.
    r.Other_Ticket = std::string(c.other).empty() ? TNS() : To_TNS(c.other);
    EXPECT_EQ(silo.Run_Failure(), c.failure);
    EXPECT_EQ(silo.Snapshot(), before);
    EXPECT_TRUE(silo.Notices.empty());
    // A refused change must leave no history waiting in the context, where it would describe a
    // change that never happened.
    EXPECT_TRUE(silo.ctx.Pending_History.empty());
  }
}

// B lacks the pair that should name A. A is reopened with a warning, since a refusal would leave
// it stuck in its status, and B's file and history stay as they were.
TEST(Ops_Status, Partner_Without_Its_Back_Reference_Does_Not_Trap_The_Ticket) {
  Ops_Silo silo;
  silo.Add("A", "A ticket", Status::DUPLICATE, {{"Duplicate", "B"}, {"Closed_Via", "B"}});
  silo.Add("B", "B ticket", Status::OPEN, {{"Owner", "ann"}});
  const std::string b_before = silo.Snapshot().at("data/tickets/B.json");
  set_status(silo, "A", Status::OPEN);
  EXPECT_EQ(silo.Messages(), Lines{"WARN|Ticket “B” has no “Duplicate” pair naming ticket “A”; "
                                   "unlinking this ticket alone (WRN740)"});
  EXPECT_EQ(silo.Get("A").STATUS, Status::OPEN);
  EXPECT_EQ(silo.Properties("A"), Lines{});
  EXPECT_EQ(silo.Snapshot().at("data/tickets/B.json"), b_before);
  EXPECT_TRUE(silo.History("B").empty());
}

TEST(Ops_Status, Closing_Records_The_Time_Once_And_Other_Statuses_Remove_It) {
  Ops_Silo silo;
  silo.Add("A");
  silo.Add("B");
  set_status(silo, "A", Status::DONE);
  const Lines closed = silo.Properties("A");
  ASSERT_EQ(closed.size(), 1u);
  // The stored form is like "Closed=2024-05-01 Wed 14:30". A pattern is needed because the time is
  // that of the test run.
  EXPECT_TRUE(
      std::regex_match(closed[0], std::regex(R"(Closed=\d{4}-\d\d-\d\d [A-Z][a-z]{2} \d\d:\d\d)")))
      << closed[0];
  set_status(silo, "A", Status::CANCELLED);
  EXPECT_EQ(silo.Properties("A"), closed);  // the first closing time stays
  set_status(silo, "A", Status::OPEN);
  EXPECT_EQ(silo.Properties("A"), Lines{});
  const Lines history = silo.History("A");
  // closed[0] starts with "Closed=": the first six characters are the key, index 6 is the equals
  // sign, and the value starts at index 7.
  EXPECT_EQ(history.back(), "property_change|kim|Removed property “" + closed[0].substr(0, 6) +
                                "”:“" + closed[0].substr(7) + "”|0");

  // Merging a closed ticket drops its closing time; its repeat rule is ignored.
  Ticket a = silo.Get("A");
  // The ticket is stored directly in its closed state, because closing it as Done through
  // SET_STATUS would apply the repeat rule and reopen it.
  a.STATUS = Status::GAVEUP;
  a.PROPERTIES = {{To_OLS("Closed"), To_OLS("2024-05-01 Wed 14:30")},
                  {To_OLS("Deadline_Repeats"), To_OLS("+1w")},
                  {To_OLS("Deadline"), To_OLS("2024-05-01")}};
  silo.Put(a);
  set_status(silo, "A", Status::MERGED, "B");
  EXPECT_EQ(silo.Get("A").STATUS, Status::MERGED);
  // Closed is gone and the link pairs are appended at the end. Deadline stays 2024-05-01, so
  // merging does not trigger the repeat.
  EXPECT_EQ(silo.Properties("A"),
            (Lines{"Deadline_Repeats=+1w", "Deadline=2024-05-01", "Merged=B", "Closed_Via=B"}));
}

TEST(Ops_Status, Closing_A_Repeating_Ticket_Reopens_It) {
  Ops_Silo silo;
  silo.Add("A", "A ticket", Status::OPEN,
           {{"Deadline_Repeats", "+1w"}, {"Deadline", "2024-05-01"}});
  // "+1w" moves the deadline by seven days, from 2024-05-01 to 2024-05-08, and the status returns
  // to Open in the same run. No Closed pair remains.
  set_status(silo, "A", Status::DONE);
  EXPECT_EQ(silo.Get("A").STATUS, Status::OPEN);
  EXPECT_EQ(silo.Properties("A"), (Lines{"Deadline_Repeats=+1w", "Deadline=2024-05-08"}));
  // Both status changes are logged, Done first and the automatic return to Open second, though the
  // ticket ends up stored as Open.
  EXPECT_EQ(silo.History("A"),
            (Lines{"status_change|kim|Changed status from “Open” to “Done”|0",
                   "status_change|kim|Auto-changed status to “Open” due to _Repeats property|0",
                   "status_change|kim|Auto-change “Deadline” due to _Repeats property|0",
                   "property_change|kim|Replaced property value for key “Deadline”, was "
                   "“2024-05-01”, now “2024-05-08”|0"}));
  EXPECT_EQ(silo.Messages().front(), "INFO|Re-opening this ticket due to _Repeats property.");
}

TEST(Ops_Status, Without_The_Exclusive_Lock_Nothing_Is_Written) {
  Ops_Silo silo;
  silo.Add("A");
  silo.Add("B");
  const auto before = silo.Snapshot();
  // The test silo starts with the exclusive lock. It is swapped for a reader's lock, which is
  // enough for the checks but not for a write.
  inner_lock::ops::Unlock_Silo(silo.ctx);
  inner_lock::ops::Lock_Silo_R(silo.ctx, "ops test");
  Operation_Request& r = silo.Request(Operation::SET_STATUS, "A");
  r.Status = Status::MERGED;
  r.Other_Ticket = To_TNS("B");
  // The failure comes at the first write, so neither B nor A is changed.
  EXPECT_EQ(silo.Run_Failure(), "Writing ticket without lock (ERR061)");
  EXPECT_EQ(silo.Snapshot(), before);
  EXPECT_TRUE(silo.ctx.Pending_History.empty());
}

TEST(Ops_Status, Frame_Checks_And_Skipped_Cache_Update) {
  Ops_Silo silo;
  silo.Add("A");
  silo.Add("B");
  Operation_Request& r = silo.Request(Operation::SET_STATUS, "A");
  r.Status = Status::DUPLICATE;
  r.Other_Ticket = To_TNS("B");
  // The function is called directly in order to pass true: A's own notice is then left out and
  // only the partner's remains.
  Change_One_Or_Two_Tickets(silo.ctx, true);
  EXPECT_EQ(silo.Notices, Lines{"B"});  // partners are always updated

  // An operation this function does not handle, such as SET_TITLE, throws a Program_Error, while
  // the missing silo tested next is reported as a message.
  silo.Request(Operation::SET_TITLE, "A");
  try {
    Change_One_Or_Two_Tickets(silo.ctx, false);
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(
        e.what(),
        "In Change_One_Or_Two_Tickets with operation SET_TITLE and interface CLI (ERR023)");
  }
  silo.Request(Operation::SET_STATUS, "A");
  silo.ctx.Silo_Set = false;
  Change_One_Or_Two_Tickets(silo.ctx, false);
  silo.ctx.Silo_Set = true;
  EXPECT_EQ(silo.Messages(), Lines{"ERR |Need an active silo! (ERR127)"});
}

}  // namespace
}  // namespace tw::operations
