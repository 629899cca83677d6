/*
 * Runs property additions and removals against a test silo and compares stored pairs, history
 * lines, messages and the order of change notices with exact expected text. property_op fills the
 * request and runs it, while the refusal table does so by hand because it needs the failure text.
 * One request on a relation key such as Requires also changes the partner tickets. Messages()
 * hands over what has gathered since its last call, so some tests call it just to discard older
 * messages.
 */
#include "operations/ops_property_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/ops_silo.hpp"

namespace tw::operations {
namespace {

using test::Ops_Silo;
using Lines = std::vector<std::string>;

// A removal by key ignores the value, so the default "x" does no harm there: REMOVE_PROPERTY_K
// with "owner" still removes Owner=ann.
void property_op(Ops_Silo& silo, Operation op, const std::string& number, const std::string& key,
                 const std::string& value = "x", bool force = false) {
  Operation_Request& r = silo.Request(op, number);
  r.Key = To_OLS(key);
  r.Value = To_OLS(value);
  r.Force_Dangerous = force;
  silo.Run();
}

// The request gives key and number in lower case, but Relates_To=B12 is stored: the key takes its
// standard spelling and the number that of the existing ticket.
TEST(Ops_Property_Changes, Relation_Is_Kept_On_Both_Tickets) {
  Ops_Silo silo;
  silo.Add("A");
  silo.Add("B12");
  // When B12's cache notice comes, B12 is stored and A not yet.
  bool a_untouched_at_b12 = false;
  // This observer takes the place of the silo's own recording, so it has to append to Notices
  // itself. Reading A inside the callback shows the state between the two writes.
  operations::Set_Change_Observer_For_Testing([&](const TNS& n) {
    silo.Notices.push_back(n.str());
    if (n.str() == "B12") a_untouched_at_b12 = silo.Properties("A").empty();
  });
  property_op(silo, Operation::ADD_PROPERTY, "A", "relates_to", "b12");
  EXPECT_EQ(silo.Properties("A"), Lines{"Relates_To=B12"});
  EXPECT_EQ(silo.Properties("B12"), Lines{"Relates_To=A"});
  EXPECT_EQ(silo.History("A"), Lines{"property_change|kim|Added property “Relates_To”:“B12”|0"});
  EXPECT_EQ(silo.History("B12"), Lines{"property_change|kim|Added property “Relates_To”:“A”|0"});
  EXPECT_EQ(silo.Notices, (Lines{"B12", "A"}));
  EXPECT_TRUE(a_untouched_at_b12);
  // Relates_To is its own inverse, unlike Requires, whose partner gets Required_By.
  EXPECT_EQ(silo.ctx.Request.Inverse_Key.str(), "Relates_To");

  // The same relation again: both warn, both are rewritten unchanged.
  silo.Messages();
  property_op(silo, Operation::ADD_PROPERTY, "A", "RELATES_TO", "B12");
  // One warning for each side: A already holds Relates_To=B12 and B12 already holds Relates_To=A.
  EXPECT_EQ(silo.Messages(), (Lines{"WARN|Key/value already present, ignoring (WRN156)",
                                    "WARN|Key/value already present, ignoring (WRN156)"}));
  EXPECT_EQ(silo.Properties("A"), Lines{"Relates_To=B12"});

  // A removal spelled otherwise than the stored number: B12 loses its pair,
  // A keeps its own and warns.
  property_op(silo, Operation::REMOVE_PROPERTY_KV, "A", "Relates_To", "b-12");
  // Finding the partner accepts "b-12" for B12, while removing A's pair compares the value with
  // the stored text, and "b-12" does not match "B12".
  EXPECT_EQ(silo.Properties("B12"), Lines{});
  EXPECT_EQ(silo.Properties("A"), Lines{"Relates_To=B12"});
  EXPECT_EQ(silo.Messages(), Lines{"WARN|Key/value not present, ignoring (WRN157)"});
}

TEST(Ops_Property_Changes, Removing_A_Relation_Key_Unlinks_Every_Named_Ticket) {
  Ops_Silo silo;
  silo.Add("A");
  silo.Add("X");
  silo.Add("Y");
  property_op(silo, Operation::ADD_PROPERTY, "A", "Requires", "X");
  property_op(silo, Operation::ADD_PROPERTY, "A", "requires", "y");
  property_op(silo, Operation::ADD_PROPERTY, "A", "Owner", "ann");
  EXPECT_EQ(silo.Properties("Y"), Lines{"Required_By=A"});
  silo.Notices.clear();
  property_op(silo, Operation::REMOVE_PROPERTY_K, "A", "REQUIRES");
  EXPECT_EQ(silo.Properties("A"), Lines{"Owner=ann"});
  EXPECT_EQ(silo.Properties("X"), Lines{});
  EXPECT_EQ(silo.Properties("Y"), Lines{});
  // Partners come in the order of A's pairs, then A once, although two of its pairs went.
  EXPECT_EQ(silo.Notices, (Lines{"X", "Y", "A"}));
  const Lines history = silo.History("A");
  EXPECT_EQ(Lines(history.end() - 2, history.end()),
            (Lines{"property_change|kim|Removed property “Requires”:“X”|0",
                   "property_change|kim|Removed property “Requires”:“Y”|0"}));

  silo.Messages();
  // Removing by key is silent when the ticket lacks the key, whereas a removal by key and value
  // warns with WRN157.
  property_op(silo, Operation::REMOVE_PROPERTY_K, "A", "Nothing");
  property_op(silo, Operation::REMOVE_PROPERTY_K, "A", "owner");
  EXPECT_EQ(silo.Properties("A"), Lines{});
  EXPECT_TRUE(silo.Messages().empty());
}

TEST(Ops_Property_Changes, Refused_Relations_Write_Nothing) {
  struct Case {
    const char* name;
    Operation op;
    const char* key;
    const char* value;
    const char* failure;
  } cases[] = {
      {"relation to itself", Operation::ADD_PROPERTY, "Relates_To", "a",
       "Special properties need different tickets, was given “A” and “a” (ERR054)"},
      {"relation to nothing", Operation::ADD_PROPERTY, "Requires", "Z9",
       "Ticket “Z9” does not appear to exist in this silo (ERR031)"},
      {"relation without a number", Operation::ADD_PROPERTY, "Requires", "-",
       "Empty TNS type is not allowed (ERR096)"},
      {"relation to a locked ticket", Operation::ADD_PROPERTY, "Subticket_Of", "L",
       "PERMISSION_DENIED"},
      {"removal naming itself", Operation::REMOVE_PROPERTY_KV, "Relates_To", "A",
       "Special properties need different tickets, was given “A” and “A” (ERR055)"},
      {"removal of every pair, one locked", Operation::REMOVE_PROPERTY_K, "Requires", "",
       "PERMISSION_DENIED"},
      {"removal of every pair, one naming itself", Operation::REMOVE_PROPERTY_K, "Relates_To", "",
       "Special properties need different tickets, found “A” and “a” (ERR056)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops_Silo silo;
    // The acceptable partner B stands before the failing one under both keys. Removal by Requires
    // meets B first and L second, so the unchanged snapshot shows that B was not written before L
    // was checked.
    silo.Add("A", "A ticket", Status::OPEN,
             {{"Requires", "B"}, {"Requires", "L"}, {"Relates_To", "B"}, {"Relates_To", "a"}});
    silo.Add("B", "B ticket", Status::OPEN, {{"Required_By", "A"}, {"Relates_To", "A"}});
    silo.Add("L", "locked", Status::OPEN, {{"Required_By", "A"}});
    const auto before = silo.Snapshot();
    Operation_Request& r = silo.Request(c.op, "A");
    r.Key = To_OLS(c.key);
    if (*c.value) r.Value = To_OLS(c.value);
    EXPECT_EQ(silo.Run_Failure(), c.failure);
    EXPECT_EQ(silo.Snapshot(), before);
    EXPECT_TRUE(silo.Notices.empty());
  }
}

// Without force, Merged and Closed are referred to set_status, while Cloned_From and Opened are
// refused outright. Force lets Merged through, but cloned_to still fails with ERR220 after its
// warning. Opened_by is accepted although it begins like Opened.
TEST(Ops_Property_Changes, Special_Keys_With_And_Without_Forcedangerous) {
  struct Case {
    const char* key;
    bool force;
    Lines messages;
    Lines properties;  // of A afterwards
  } cases[] = {
      {"Merged", false, {"ERR |Change this property via set_status (ERR128)"}, {}},
      {"closed", false, {"ERR |Change this property via set_status (ERR128)"}, {}},
      {"Cloned_From", false, {"ERR |This property can't be changed directly (ERR220)"}, {}},
      {"Opened", false, {"ERR |This property can't be changed directly (ERR220)"}, {}},
      {"Opened_by", false, {}, {"Opened_by=B"}},
      {"Merged",
       true,
       {"WARN|Dangerous operation forced overriding use_status and special_prop."},
       {"Merged=B"}},
      {"cloned_to",
       true,
       {"WARN|Dangerous operation forced overriding special_prop.",
        "ERR |This property can't be changed directly (ERR220)"},
       {}},
      {"relates_to",
       true,
       {"WARN|Dangerous operation forced overriding special_prop."},
       {"Relates_To=B"}},
      {"Owner", true, {}, {"Owner=B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.force ? " forced" : ""));
    Ops_Silo silo;
    silo.Add("A");
    silo.Add("B");
    property_op(silo, Operation::ADD_PROPERTY, "A", c.key, "B", c.force);
    EXPECT_EQ(silo.Messages(), c.messages);
    EXPECT_EQ(silo.Properties("A"), c.properties);
    EXPECT_EQ(silo.Properties("B"), Lines{});  // forced pairs touch no second ticket
    // A is announced even in the rows whose change was refused with an error message.
    EXPECT_EQ(silo.Notices, Lines{"A"});
  }
}

// These refusals are messages, not exceptions, so the run ends normally. In the Owner row the key
// is permitted but absent, which gives only a warning.
TEST(Ops_Property_Changes, Removals_Of_Special_Keys_Are_Refused) {
  struct Case {
    Operation op;
    const char* key;
    const char* message;
  } cases[] = {
      {Operation::REMOVE_PROPERTY_KV, "Duplicate",
       "ERR |Change this property via set_status (ERR130)"},
      {Operation::REMOVE_PROPERTY_KV, "Earliest",
       "ERR |This property can't be changed directly (ERR221)"},
      {Operation::REMOVE_PROPERTY_K, "Closed", "ERR |Change this property via set_status (ERR131)"},
      {Operation::REMOVE_PROPERTY_K, "Opened",
       "ERR |This property can't be changed directly (ERR222)"},
      {Operation::REMOVE_PROPERTY_KV, "Owner", "WARN|Key/value not present, ignoring (WRN157)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Ops_Silo silo;
    // The stored values equal property_op's default "x", so a removal by key and value would find
    // its pair. The refusal therefore comes from the key.
    silo.Add("A", "A ticket", Status::DONE,
             {{"Duplicate", "x"}, {"Earliest", "x"}, {"Closed", "x"}, {"Opened", "x"}});
    const auto before = silo.Snapshot();
    property_op(silo, c.op, "A", c.key);
    EXPECT_EQ(silo.Messages(), Lines{c.message});
    EXPECT_EQ(silo.Snapshot(), before);
  }
}

TEST(Ops_Property_Changes, Format_Keys_And_Single_Value_Keys) {
  Ops_Silo silo;
  silo.Add("A");
  property_op(silo, Operation::ADD_PROPERTY, "A", "scheduled", "no date");
  EXPECT_EQ(silo.Messages().back(),
            "ERR |The value's format doesn't match the requirements for this special key "
            "(ERR129)");
  // The compact date is accepted and stored as 2024-05-01, which the replacement line in the
  // history quotes below.
  property_op(silo, Operation::ADD_PROPERTY, "A", "scheduled", "20240501");
  property_op(silo, Operation::ADD_PROPERTY, "A", "Owner", "ann");
  property_op(silo, Operation::ADD_PROPERTY, "A", "Scheduled", "2024-06-01");
  // Scheduled holds one value, so the second date replaces the first. It was added before Owner
  // but now follows it, because the new pair goes to the end.
  EXPECT_EQ(silo.Properties("A"), (Lines{"Owner=ann", "Scheduled=2024-06-01"}));
  EXPECT_EQ(silo.History("A").back(),
            "property_change|kim|Replaced property value for key “Scheduled”, was “2024-05-01”, "
            "now “2024-06-01”|0");

  property_op(silo, Operation::ADD_PROPERTY, "A", "size", "L");
  property_op(silo, Operation::ADD_PROPERTY, "A", "Size", "XL");
  // size also holds one value, so XL replaces L, and the pair keeps the stored key's spelling
  // rather than the request's "Size".
  EXPECT_EQ(silo.Properties("A"), (Lines{"Owner=ann", "Scheduled=2024-06-01", "size=XL"}));
  silo.Messages();
  // For this key "xl" counts as equal to the stored "XL", so the value is not replaced.
  property_op(silo, Operation::ADD_PROPERTY, "A", "SIZE", "xl");
  EXPECT_EQ(silo.Messages(), Lines{"WARN|Key/value already present, ignoring (WRN153)"});

  // A date key of the silo's configuration is checked, but holds many values.
  property_op(silo, Operation::ADD_PROPERTY, "A", "Due_On", "2024-07-01");
  property_op(silo, Operation::ADD_PROPERTY, "A", "Due_On", "2024-08-01");
  const Lines p = silo.Properties("A");
  EXPECT_EQ(Lines(p.end() - 2, p.end()), (Lines{"Due_On=2024-07-01", "Due_On=2024-08-01"}));
}

}  // namespace
}  // namespace tw::operations
