// JSON arrays of a list of tickets and of the list of their histories, as the
// web API sends a shown ticket's merged tickets. They use the ticket and
// history conversions of ticket_ops and add no format of their own; failures
// of those conversions pass through unchanged. No state; any thread.
#pragma once

#include "core/json_writer.hpp"
#include "core/operation_model.hpp"

namespace tw::utils {

// An array of ticket_ops::Ticket_To_JSON of each ticket, in vector order.
JSON_Value Ticket_Vector_To_JSON(const Ticket_Vectors& tickets);

// An array holding, for each ticket I in order, the array
// ticket_ops::History_To_JSON(number of ticket I, history I). Histories run
// parallel to Tickets; entries beyond the tickets are not read. Throws
// Constraint_Error when Histories is shorter than Tickets.
JSON_Value History_Vectors_To_JSON(const Ticket_Vectors& tickets,
                                   const History_Vectors_Vectors& histories);

}  // namespace tw::utils
