/*
 * Checks how properties of a ticket are added, removed and replaced, and how a "_Repeats" property
 * moves its date and reopens a ticket that is being closed. The tested functions change the ticket
 * in place and report through two stores of the same context, messages and pending history, so a
 * fresh Fixture per case keeps results apart. Dates are worked out against a fixed noon on
 * 2024-03-20, not the day of the run. Reopening triggers the date change, and the date change
 * leaves the history of a replacement, so later tests expect texts fixed by earlier ones.
 */
#include "operations/operations_properties.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"

namespace tw::operations {
namespace {

// Plain C strings let a case be written as {{"Owner", "ann"}}; props turns both into OLS values.
struct Pair {
  const char* key;
  const char* value;
};

// Keeps the given order and any duplicates, because the tests depend on both: one case starts with
// two equal Tag pairs and checks which of them is left.
Property_Vectors props(std::initializer_list<Pair> pairs) {
  Property_Vectors result;
  for (const Pair& p : pairs) result.push_back({To_OLS(p.key), To_OLS(p.value)});
  return result;
}

struct Fixture {
  // The level is DEBUG so that the INFO messages the repeat tests expect are kept too. The user
  // and the ticket number are the values history() compares with each recorded item.
  Fixture() {
    ctx.Attach_New_Message_Handler();
    ctx.Message_Handler->Set_Level(Message_Level::DEBUG);
    ctx.Set_User_ID(To_OLS("kim"));
    ticket.NUMBER = To_TNS("T1");
  }
  // The messages sent so far as "<label>|<text>", in order; the store is emptied.
  std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
      // Labels are padded to four characters, so an error is expected as "ERR |..." with a blank
      // before the bar.
      result.push_back(std::string(Level_Labels[static_cast<int>(m.D)]) + "|" + m.G);
    }
    return result;
  }
  // The recorded history items as "<change>|<what>"; checks number and who.
  std::vector<std::string> history() const {
    // Unlike messages(), this leaves the items in the context, so a second call gives the same
    // result.
    std::vector<std::string> result;
    for (const Pending_History_Item& item : ctx.Pending_History) {
      EXPECT_EQ(item.Number, ticket.NUMBER);
      EXPECT_EQ(item.Who.str(), "kim");
      EXPECT_EQ(item.Num2, 0);
      result.push_back(std::to_string(static_cast<int>(item.Change)) + "|" + item.What.str());
    }
    return result;
  }
  Client_Context_R ctx;
  Ticket ticket;
};

// Built with the same cast as in history(), so the expected texts follow the enum if its values
// are renumbered.
const std::string k_prop = std::to_string(static_cast<int>(Change_Type::PROPERTY_CHANGE)) + "|";
const std::string k_status = std::to_string(static_cast<int>(Change_Type::STATUS_CHANGE)) + "|";

void expect_properties(const Property_Vectors& actual, const Property_Vectors& expected) {
  // The size must match before the loop indexes both lists. A fatal failure here leaves this
  // helper but not the calling test, which goes on to its next check.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Exact letter case: the stored pair must be the one expected, not just an equal one.
    EXPECT_EQ(actual[i].KEY.str(), expected[i].KEY.str()) << i;
    EXPECT_EQ(actual[i].VALUE.str(), expected[i].VALUE.str()) << i;
  }
}

// Pairs are matched without regard to letter case, but stored and reported as spelled: removing
// "tag":"x" takes out the stored "Tag":"x", the first of two equal pairs, and the history quotes
// "tag". An added pair goes to the end in the caller's spelling. A call that changes nothing
// records no history.
TEST(Operations_Properties, Add_Remove_And_Replace) {
  enum class Op { Add, Remove, Remove_Quietly, Replace };
  struct Case {
    const char* name;
    Property_Vectors before;
    Op op;
    const char* key;
    const char* value;      // Add, Remove: the value; Replace: the old value
    // Replace first compares old and new: if they are equal but for case, it warns with WRN153 and
    // stops. Otherwise a missing old pair gives WRN154 and a new pair already present gives
    // WRN155, and the history tells what really happened. With Owner ann and bob, replacing ann by
    // Bob drops ann, keeps the stored "bob" and records "Removed", not "Replaced".
    const char* new_value;  // Replace only
    Property_Vectors after;
    std::vector<std::string> warnings;
    std::vector<std::string> history;
  } cases[] = {
      {"add new pair",
       props({{"Owner", "ann"}}),
       Op::Add,
       "Size",
       "L",
       "",
       props({{"Owner", "ann"}, {"Size", "L"}}),
       {},
       {k_prop + "Added property “Size”:“L”"}},
      {"add another value of a key",
       props({{"Owner", "ann"}}),
       Op::Add,
       "Owner",
       "Bob",
       "",
       props({{"Owner", "ann"}, {"Owner", "Bob"}}),
       {},
       {k_prop + "Added property “Owner”:“Bob”"}},
      {"add pair present in other letter case",
       props({{"owner", "alice"}}),
       Op::Add,
       "Owner",
       "Alice",
       "",
       props({{"owner", "alice"}}),
       {"WARN|Key/value already present, ignoring (WRN156)"},
       {}},
      {"remove first of two equal pairs",
       props({{"Tag", "x"}, {"Owner", "ann"}, {"TAG", "X"}}),
       Op::Remove,
       "tag",
       "x",
       "",
       props({{"Owner", "ann"}, {"TAG", "X"}}),
       {},
       {k_prop + "Removed property “tag”:“x”"}},
      {"remove missing pair",
       props({{"Owner", "ann"}}),
       Op::Remove,
       "Owner",
       "bob",
       "",
       props({{"Owner", "ann"}}),
       {"WARN|Key/value not present, ignoring (WRN157)"},
       {}},
      {"remove missing pair without warning",
       props({{"Owner", "ann"}}),
       Op::Remove_Quietly,
       "Closed",
       "2024-01-01",
       "",
       props({{"Owner", "ann"}}),
       {},
       {}},
      {"replace moves the new pair to the end",
       props({{"Owner", "ann"}, {"Size", "L"}}),
       Op::Replace,
       "owner",
       "ANN",
       "bob",
       props({{"Size", "L"}, {"owner", "bob"}}),
       {},
       {k_prop + "Replaced property value for key “owner”, was “ANN”, now “bob”"}},
      {"replace by the same value in other case",
       props({{"Owner", "x"}}),
       Op::Replace,
       "Owner",
       "x",
       "X",
       props({{"Owner", "x"}}),
       {"WARN|Key/value already present, ignoring (WRN153)"},
       {}},
      {"replace a missing old value by a missing new value",
       props({{"Owner", "ann"}}),
       Op::Replace,
       "Owner",
       "zed",
       "bob",
       props({{"Owner", "ann"}, {"Owner", "bob"}}),
       {"WARN|Key/value not present, ignoring (WRN154)"},
       {k_prop + "Added property “Owner”:“bob”"}},
      {"replace an old value by one already present",
       props({{"Owner", "ann"}, {"Owner", "bob"}}),
       Op::Replace,
       "Owner",
       "ann",
       "Bob",
       props({{"Owner", "bob"}}),
       {"WARN|Key/value already present, ignoring (WRN155)"},
       {k_prop + "Removed property “Owner”:“ann”"}},
      {"replace with neither pair present but the new one",
       props({{"Owner", "bob"}}),
       Op::Replace,
       "Owner",
       "ann",
       "bob",
       props({{"Owner", "bob"}}),
       {"WARN|Key/value not present, ignoring (WRN154)",
        "WARN|Key/value already present, ignoring (WRN155)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.ticket.PROPERTIES = c.before;
    OLS key = To_OLS(c.key), value = To_OLS(c.value);
    switch (c.op) {
      case Op::Add:
        Add_Property(f.ctx, f.ticket, key, value);
        break;
      case Op::Remove:
        Remove_Property(f.ctx, f.ticket, key, value, true);
        break;
      case Op::Remove_Quietly:
        // The last argument switches the WRN157 warning for a missing pair; with false the call
        // leaves no trace at all.
        Remove_Property(f.ctx, f.ticket, key, value, false);
        break;
      case Op::Replace:
        Replace_Property(f.ctx, f.ticket, key, value, To_OLS(c.new_value));
        break;
    }
    expect_properties(f.ticket.PROPERTIES, c.after);
    // messages() empties the store, so it is called once per case and compared as a whole; an
    // unexpected extra warning fails too.
    EXPECT_EQ(f.messages(), c.warnings);
    EXPECT_EQ(f.history(), c.history);
  }
}

TEST(Operations_Properties, Repeats_Move_The_Date_By_Rule) {
  Time now = dates::Noon_Date(2024, 3, 20);
  // From 2024-03-01 with now at 2024-03-20: "+1w" takes one step from the stored date, giving
  // 03-08 although that is past; "++1w" repeats the step until the date lies after now, 03-08,
  // 03-15, 03-22; ".+1w" counts from now, giving 03-27; "+1m" gives 04-01.
  struct Case {
    const char* rule;
    const char* next;
  } cases[] = {
      {"+1w", "2024-03-08"}, {"++1w", "2024-03-22"}, {".+1w", "2024-03-27"}, {"+1m", "2024-04-01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Fixture f;
    f.ticket.PROPERTIES = props({{"Scheduled", "2024-03-01"}, {"Scheduled_Repeats", c.rule}});
    Repeats_Auto_Change(f.ctx, "Scheduled", f.ticket, now);
    // The date was first in the list and is now last, because a replacement removes the old pair
    // and appends the new one.
    expect_properties(f.ticket.PROPERTIES,
                      props({{"Scheduled_Repeats", c.rule}, {"Scheduled", c.next}}));
    // The reason is recorded before the property change it explains, and as a STATUS_CHANGE item
    // although no status changes here.
    EXPECT_EQ(f.history(),
              (std::vector<std::string>{
                  k_status + "Auto-change “Scheduled” due to _Repeats property",
                  k_prop + "Replaced property value for key “Scheduled”, was “2024-03-01”, now “" +
                      c.next + "”"}));
    EXPECT_EQ(f.messages(),
              (std::vector<std::string>{"INFO|Changed property Scheduled from "
                                        "2024-03-01 to " +
                                        std::string(c.next) + " due to _Repeats rule"}));
  }
}

TEST(Operations_Properties, Repeats_Without_Rule_Date_Or_Change) {
  Time now = dates::Noon_Date(2024, 3, 20);
  {
    SCOPED_TRACE("no rule");
    Fixture f;
    f.ticket.PROPERTIES = props({{"Review", "2024-03-01"}});
    // A date without a rule is the normal case, so it passes in silence.
    Repeats_Auto_Change(f.ctx, "Review", f.ticket, now);
    expect_properties(f.ticket.PROPERTIES, props({{"Review", "2024-03-01"}}));
    EXPECT_TRUE(f.messages().empty());
    EXPECT_TRUE(f.history().empty());
  }
  {
    SCOPED_TRACE("rule without date");
    Fixture f;
    f.ticket.PROPERTIES = props({{"deadline_repeats", "+1w"}});
    // The lookup finds "deadline_repeats" in spite of its case, and the warning builds both names
    // from the argument "Deadline", not from the stored key.
    Repeats_Auto_Change(f.ctx, "Deadline", f.ticket, now);
    EXPECT_EQ(f.messages(),
              (std::vector<std::string>{
                  "WARN|This ticket has property Deadline_Repeats but doesn't have Deadline "
                  "property."}));
    EXPECT_TRUE(f.history().empty());
  }
  {
    SCOPED_TRACE("date that is not eight digits");
    Fixture f;
    // A bad date does not throw. The advance reports ERR112 and the value stays "soon", so the
    // replacement sees equal old and new values and gives WRN153. The closing INFO message and the
    // status history item still appear, but no property item does.
    f.ticket.PROPERTIES = props({{"Review", "soon"}, {"Review_Repeats", "+1d"}});
    Repeats_Auto_Change(f.ctx, "Review", f.ticket, now);
    expect_properties(f.ticket.PROPERTIES, props({{"Review", "soon"}, {"Review_Repeats", "+1d"}}));
    EXPECT_EQ(f.messages(),
              (std::vector<std::string>{"ERR |Unexpected value passed to Advance_Date (ERR112)",
                                        "WARN|Key/value already present, ignoring (WRN153)",
                                        "INFO|Changed property Review from soon to soon due to "
                                        "_Repeats rule"}));
    EXPECT_EQ(
        f.history(),
        (std::vector<std::string>{k_status + "Auto-change “Review” due to _Repeats property"}));
  }
  {
    SCOPED_TRACE("unreadable rule");
    Fixture f;
    f.ticket.PROPERTIES = props({{"Review", "2024-03-01"}, {"Review_Repeats", "weekly"}});
    // A bad rule, unlike a bad date, throws. It does so before anything is recorded or changed, so
    // the ticket is as it was.
    EXPECT_THROW(Repeats_Auto_Change(f.ctx, "Review", f.ticket, now), Coded_Error);
    expect_properties(f.ticket.PROPERTIES,
                      props({{"Review", "2024-03-01"}, {"Review_Repeats", "weekly"}}));
    EXPECT_TRUE(f.history().empty());
  }
}

// Scheduled has both rule and date and moves on; Deadline has a rule but no date and yields just a
// warning. That gap neither stops the reopening nor the change of the other date.
TEST(Operations_Properties, Closing_A_Repeating_Ticket_Reopens_It) {
  Time now = dates::Noon_Date(2024, 3, 20);
  Fixture f;
  f.ticket.PROPERTIES = props(
      {{"Scheduled", "2024-03-01"}, {"Scheduled_Repeats", "+1w"}, {"Deadline_Repeats", "+1m"}});
  // The status is passed in and out: it arrives as the one the caller is about to set and comes
  // back as OPEN. The ticket's own STATUS is not touched and keeps its initial NNEW, so storing
  // the result is up to the caller.
  Status status = Status::DONE;
  EXPECT_TRUE(Reopen_For_Repeats(f.ctx, f.ticket, status, now));
  EXPECT_EQ(status, Status::OPEN);
  EXPECT_EQ(f.ticket.STATUS, Status::NNEW);
  expect_properties(f.ticket.PROPERTIES, props({{"Scheduled_Repeats", "+1w"},
                                                {"Deadline_Repeats", "+1m"},
                                                {"Scheduled", "2024-03-08"}}));
  EXPECT_EQ(f.messages(),
            (std::vector<std::string>{
                "INFO|Re-opening this ticket due to _Repeats property.",
                "INFO|Changed property Scheduled from 2024-03-01 to 2024-03-08 due to _Repeats "
                "rule",
                "WARN|This ticket has property Deadline_Repeats but doesn't have Deadline "
                "property."}));
  EXPECT_EQ(f.history(),
            (std::vector<std::string>{
                k_status + "Auto-changed status to “Open” due to _Repeats property",
                k_status + "Auto-change “Scheduled” due to _Repeats property",
                k_prop + "Replaced property value for key “Scheduled”, was “2024-03-01”, now "
                         "“2024-03-08”"}));
}

TEST(Operations_Properties, Only_Closing_Statuses_Of_Repeating_Tickets_Reopen) {
  Time now = dates::Noon_Date(2024, 3, 20);
  // DONE, CANCELLED and GAVEUP are turned into OPEN when a repeat rule exists. MERGED and
  // DUPLICATE are left alone even with a rule, as is WAITING, and without a rule DONE stays DONE.
  struct Case {
    Status status;
    bool repeating;
    bool reopened;
  } cases[] = {
      {Status::DONE, true, true},       {Status::CANCELLED, true, true},
      {Status::GAVEUP, true, true},     {Status::MERGED, true, false},
      {Status::DUPLICATE, true, false}, {Status::WAITING, true, false},
      {Status::DONE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(status_text(c.status)) + (c.repeating ? " repeating" : ""));
    Fixture f;
    f.ticket.PROPERTIES = props({{"Review", "2024-03-01"}});
    // The lower-case key still belongs to the "Review" date, since property names are matched
    // without regard to case.
    if (c.repeating) f.ticket.PROPERTIES.push_back({To_OLS("review_repeats"), To_OLS("+2d")});
    Status status = c.status;
    EXPECT_EQ(Reopen_For_Repeats(f.ctx, f.ticket, status, now), c.reopened);
    EXPECT_EQ(status, c.reopened ? Status::OPEN : c.status);
    // The three items are the status change, the reason for the date change and the replaced
    // value. The last exists because "+2d" really moves the date, from 2024-03-01 to 2024-03-03;
    // an unchanged date would leave two.
    EXPECT_EQ(f.history().size(), c.reopened ? 3u : 0u);
  }
}

}  // namespace
}  // namespace tw::operations
