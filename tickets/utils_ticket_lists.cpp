/*
 * Turns a vector of tickets, and the parallel vector of their histories, into JSON arrays by
 * handing each element to the ticket_ops conversions. Empty input gives an empty array.
 */
#include "tickets/utils_ticket_lists.hpp"

#include <string>

#include "core/errors.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::utils {

JSON_Value Ticket_Vector_To_JSON(const Ticket_Vectors& tickets) {
  JSON_Value array = JSON_Value::array();
  for (const Ticket& item : tickets) array.push_back(ticket_ops::Ticket_To_JSON(item));
  return array;
}

JSON_Value History_Vectors_To_JSON(const Ticket_Vectors& tickets,
                                   const History_Vectors_Vectors& histories) {
  JSON_Value array = JSON_Value::array();
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    // Checked before histories[i], which has no bounds check of its own. The message counts from
    // 1: i = 1 of 3 tickets reads "ticket 2 of 3".
    if (i >= histories.size()) {
      throw Constraint_Error("History_Vectors_To_JSON: no history for ticket " +
                             std::to_string(i + 1) + " of " + std::to_string(tickets.size()));
    }
    array.push_back(ticket_ops::History_To_JSON(tickets[i].NUMBER, histories[i]));
  }
  return array;
}

}  // namespace tw::utils
