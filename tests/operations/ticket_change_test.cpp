/*
 * Checks how history items about a ticket wait in the client context until the ticket itself has
 * been written. Property changes and recorded entries queue up in Pending_History, which all
 * tickets share. Flush_History then moves one ticket's items to its history file, and
 * Discard_History drops whatever is waiting. A flush that fails must leave its items queued, so
 * that a later flush can still store them.
 */
#include "operations/ticket_change.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "operations/operations_properties.hpp"
#include "tests/support/temp_silo.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::operations {
namespace {

struct Silo_Client {
  explicit Silo_Client(const test::Temp_Silo& silo) {
    // Besides the silo and the user, the context must say that the exclusive lock is held: a flush
    // with items to store throws Program_Error without it.
    ctx.Silo_Set = true;
    ctx.Silo_Root = silo.Root();
    ctx.X_Lock_Held = true;
    ctx.Set_User_ID(To_OLS("kim"));
  }
  ~Silo_Client() { ctx.X_Lock_Held = false; }
  Client_Context_R ctx;
};

Ticket ticket_of(std::string_view number) {
  Ticket t;
  t.NUMBER = To_TNS(number);
  t.TITLE = To_OLS("Title");
  return t;
}

TEST(Ticket_Change, Items_Reach_The_File_Only_When_Flushed_After_The_Write) {
  test::Temp_Silo silo;
  Silo_Client client(silo);
  Client_Context_R& ctx = client.ctx;
  Ticket one = ticket_of("A1");
  Ticket two = ticket_of("B2");

  Add_Property(ctx, one, To_OLS("Owner"), To_OLS("ann"));
  Add_Property(ctx, two, To_OLS("Merged"), To_OLS("A1"));
  // B2's item sits between the two of A1, so the flush below must pick items by ticket number and
  // still keep their order.
  Replace_Property(ctx, one, To_OLS("Owner"), To_OLS("ann"), To_OLS("bob"));
  EXPECT_FALSE(silo.Exists("data/history/A1.json"));
  EXPECT_EQ(ctx.Pending_History.size(), 3u);

  ticket_ops::Write_Ticket(ctx, one);
  Flush_History(ctx, one);
  History_Vectors history;
  ticket_ops::Read(ctx, one.NUMBER, history);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].WHAT.str(), "Added property “Owner”:“ann”");
  EXPECT_EQ(history[1].WHAT.str(), "Replaced property value for key “Owner”, was “ann”, now “bob”");
  EXPECT_EQ(history[1].CHANGE, Change_Type::PROPERTY_CHANGE);
  EXPECT_EQ(history[1].WHO.str(), "kim");

  // The other ticket's item waits for its own write.
  EXPECT_FALSE(silo.Exists("data/history/B2.json"));
  ASSERT_EQ(ctx.Pending_History.size(), 1u);
  EXPECT_EQ(ctx.Pending_History[0].Number, two.NUMBER);
  // Nothing of A1 is left by now, so this second flush must leave B2's item alone.
  Flush_History(ctx, one);
  EXPECT_EQ(ctx.Pending_History.size(), 1u);

  Discard_History(ctx);
  EXPECT_TRUE(ctx.Pending_History.empty());
  // With the queue emptied, flushing B2 has nothing to store and creates no file.
  Flush_History(ctx, two);
  EXPECT_FALSE(silo.Exists("data/history/B2.json"));
}

TEST(Ticket_Change, Failed_Append_Keeps_The_Item_Pending) {
  test::Temp_Silo silo;
  Silo_Client client(silo);
  Client_Context_R& ctx = client.ctx;
  Ticket one = ticket_of("A1");
  Record_History(ctx, one, Change_Type::ADD_ENTRY, To_MLS("Added entry"), 3);
  // Taking the lock flag away makes the append fail. The 3 given above must survive that failure
  // in Num2 and reach the stored record as NUM2.
  ctx.X_Lock_Held = false;
  EXPECT_THROW(Flush_History(ctx, one), Program_Error);
  ASSERT_EQ(ctx.Pending_History.size(), 1u);
  EXPECT_EQ(ctx.Pending_History[0].Num2, 3);

  ctx.X_Lock_Held = true;
  Flush_History(ctx, one);
  History_Vectors history;
  ticket_ops::Read(ctx, one.NUMBER, history);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].CHANGE, Change_Type::ADD_ENTRY);
  EXPECT_EQ(history[0].NUM2, 3);
  EXPECT_TRUE(ctx.Pending_History.empty());
}

}  // namespace
}  // namespace tw::operations
