/*
 * Tests replacing one property value of a ticket by another. For a relation, the old value is
 * removed and the new one added, and the matching property on the other tickets has to follow; an
 * ordinary key gets its value replaced in place. The helper fills in a request for ticket A, the
 * silo runs it, and the tests compare properties, history, messages and notices. Refusals come as
 * exceptions or as messages, and neither kind may alter the stored tickets.
 */
#include "operations/ops_change_property.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/ops_silo.hpp"

namespace tw::operations {
namespace {

using test::Ops_Silo;
using Lines = std::vector<std::string>;

// The ticket is fixed to A, so a test has to add A before it runs the request.
Operation_Request& change(Ops_Silo& silo, const std::string& key, const std::string& old_value,
                          const std::string& new_value) {
  Operation_Request& r = silo.Request(Operation::CHANGE_PROPERTY, "A");
  r.Key = To_OLS(key);
  r.Old_Value = To_OLS(old_value);
  r.New_Value = To_OLS(new_value);
  return r;
}

TEST(Ops_Change_Property, Relation_Moves_From_One_Ticket_To_Another) {
  Ops_Silo silo;
  silo.Add("A", "A ticket", Status::OPEN, {{"Relates_To", "B"}, {"Owner", "ann"}});
  silo.Add("B", "B ticket", Status::OPEN, {{"Relates_To", "A"}});
  silo.Add("C");
  change(silo, "relates_to", "B", "c");
  silo.Run();
  EXPECT_EQ(silo.Properties("A"), (Lines{"Owner=ann", "Relates_To=C"}));
  EXPECT_EQ(silo.Properties("B"), Lines{});
  EXPECT_EQ(silo.Properties("C"), Lines{"Relates_To=A"});
  // The request itself is rewritten along the way: after the removal it has become an ADD_PROPERTY
  // whose key has the spelling Relates_To. Its value stays c as given, although the property
  // stored on A names the ticket as C.
  EXPECT_EQ(silo.ctx.Request.Operation, Operation::ADD_PROPERTY);
  EXPECT_EQ(silo.ctx.Request.Key.str(), "Relates_To");
  EXPECT_EQ(silo.ctx.Request.Value.str(), "c");
  EXPECT_EQ(silo.Notices, (Lines{"B", "C", "A"}));  // A once, at the end
  EXPECT_EQ(silo.History("A"), (Lines{"property_change|kim|Removed property “Relates_To”:“B”|0",
                                      "property_change|kim|Added property “Relates_To”:“C”|0"}));
}

TEST(Ops_Change_Property, Refused_New_Target_Removes_Nothing) {
  struct Case {
    const char* new_value;
    const char* failure;
  } cases[] = {
      {"Z9", "Ticket “Z9” does not appear to exist in this silo (ERR031)"},
      {"L", "PERMISSION_DENIED"},
      {"a", "Special properties need different tickets, was given “A” and “a” (ERR054)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_value);
    Ops_Silo silo;
    silo.Add("A", "A ticket", Status::OPEN, {{"Requires", "B"}});
    silo.Add("B", "B ticket", Status::OPEN, {{"Required_By", "A"}});
    silo.Add("L", "locked");
    const auto before = silo.Snapshot();
    // The new target is judged before the relation to B is removed. In the other order a refusal
    // would leave A without its Requires and B without its Required_By.
    change(silo, "Requires", "B", c.new_value);
    std::string failure;
    try {
      silo.Run();
    } catch (const Permission_Denied& e) {
      failure = e.Kind();
    } catch (const Coded_Error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(silo.Snapshot(), before);
    EXPECT_TRUE(silo.Notices.empty());
  }
}

TEST(Ops_Change_Property, Refusals_By_Message_Still_Update_The_Cache) {
  struct Case {
    const char* key;
    const char* new_value;
    const char* message;
  } cases[] = {
      {"merged", "B", "ERR |Change this property via set_status (ERR167)"},
      {"Cloned_From", "B", "ERR |This property can't be changed directly (ERR223)"},
      {"Deadline", "soon", "ERR |The value given for this property is not acceptable (ERR151)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Ops_Silo silo;
    silo.Add("A", "A ticket", Status::OPEN, {{"Deadline", "2024-01-01"}});
    const auto before = silo.Snapshot();
    change(silo, c.key, "x", c.new_value);
    silo.Run();
    EXPECT_EQ(silo.Messages().back(), c.message);
    EXPECT_EQ(silo.Snapshot(), before);
    // These refusals don't throw, so the run reaches its end and gives notice of A although
    // nothing changed. The thrown refusals in the test above give no notice.
    EXPECT_EQ(silo.Notices, Lines{"A"});
  }
}

TEST(Ops_Change_Property, Ordinary_Key_Is_Replaced_In_Place) {
  Ops_Silo silo;
  silo.Add("A", "A ticket", Status::OPEN, {{"Owner", "ann"}, {"Deadline", "2024-01-01"}});
  // ANN finds the stored ann, so old values match without regard to case. The key takes the
  // request's spelling, owner, whereas deadline below still comes out as Deadline.
  change(silo, "owner", "ANN", "bob");
  silo.Run();
  // The compact date 20240301 is accepted and stored as 2024-03-01.
  change(silo, "deadline", "2024-01-01", "20240301");
  silo.Run();
  EXPECT_EQ(silo.Properties("A"), (Lines{"owner=bob", "Deadline=2024-03-01"}));
  // A has no Size property, so the missing old value brings a warning, but the new value is added
  // all the same.
  change(silo, "Size", "S", "M");
  silo.Run();
  EXPECT_EQ(silo.Messages(), Lines{"WARN|Key/value not present, ignoring (WRN154)"});
  EXPECT_EQ(silo.History("A"),
            (Lines{"property_change|kim|Replaced property value for key “owner”, was “ANN”, now "
                   "“bob”|0",
                   "property_change|kim|Replaced property value for key “Deadline”, was "
                   "“2024-01-01”, now “2024-03-01”|0",
                   "property_change|kim|Added property “Size”:“M”|0"}));

  silo.Request(Operation::CHANGE_PROPERTY, "A");
  silo.ctx.Silo_Set = false;
  Guarded_Remove_Then_Add_Property(silo.ctx);
  silo.ctx.Silo_Set = true;
  EXPECT_EQ(silo.Messages(), Lines{"ERR |Need an active silo! (ERR150)"});
}

}  // namespace
}  // namespace tw::operations
