/*
 * Checks that lists of tickets and histories become JSON arrays with one element per ticket, in
 * ticket order, each ticket looking as it does when converted alone.
 */
#include "tickets/utils_ticket_lists.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw {
namespace {

Ticket ticket(const char* number) {
  Ticket t;
  t.NUMBER = To_TNS(number);
  t.TITLE = To_OLS(std::string("title ") + number);
  return t;
}

History_Item item(const char* what) {
  History_Item h;
  h.WHO = To_OLS("alice");
  h.WHAT = To_MLS(what);
  return h;
}

TEST(Utils_Ticket_Lists, Empty_Lists_Give_Empty_Arrays) {
  EXPECT_EQ(utils::Ticket_Vector_To_JSON({}), JSON_Value::array());
  EXPECT_EQ(utils::History_Vectors_To_JSON({}, {}), JSON_Value::array());
}

TEST(Utils_Ticket_Lists, Tickets_And_Parallel_Histories) {
  Ticket_Vectors tickets{ticket("A1"), ticket("B2")};
  // The list at each index belongs to the ticket at that index: three items for A1 and none for
  // B2. The third list has no ticket and must be left out.
  History_Vectors_Vectors histories{{item("x"), item("y"), item("z")}, {}, {item("unused")}};

  JSON_Value ticket_array = utils::Ticket_Vector_To_JSON(tickets);
  ASSERT_EQ(ticket_array.size(), 2u);
  EXPECT_EQ(ticket_array[0], ticket_ops::Ticket_To_JSON(tickets[0]));
  EXPECT_EQ(ticket_array[1], ticket_ops::Ticket_To_JSON(tickets[1]));

  JSON_Value history_array = utils::History_Vectors_To_JSON(tickets, histories);
  ASSERT_EQ(history_array.size(), 2u);
  ASSERT_EQ(history_array[0].size(), 3u);
  for (const JSON_Value& line : history_array[0]) EXPECT_EQ(line["number"], "A1");
  EXPECT_EQ(history_array[0][2]["what"], "z");
  // B2 keeps its place with an empty array, so positions still match the tickets.
  EXPECT_EQ(history_array[1], JSON_Value::array());
}

TEST(Utils_Ticket_Lists, Fewer_Histories_Than_Tickets_Fail) {
  Ticket_Vectors one{ticket("A1")};
  EXPECT_EQ(utils::Ticket_Vector_To_JSON(one).size(), 1u);
  // A ticket without a list fails, whereas a list without a ticket is passed over.
  EXPECT_THROW(utils::History_Vectors_To_JSON(one, {}), Constraint_Error);
}

}  // namespace
}  // namespace tw
