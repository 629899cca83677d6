// The numbering step of ticket creation: the next number of the silo's
// numbering scheme, from the state values held in the context (loaded by
// silo_meta::Read_State under the exclusive lock; the caller writes them back
// with Write_State before it writes the ticket).
//
//   NUMERIC  starting_ticket_number, then one more each time; written in
//            decimal, padded with "0" to minimum_ticket_width (never cut).
//   LCG      a random start below ticket_number_modulus M, then
//            (multiplier × previous + increment) mod M; written through the
//            encoder with ticket_pattern and ticket_bit_length. At most M
//            numbers; a warning from 90 % of M on.
//
// All arithmetic is signed 64-bit with overflow checks. No state of its own.
#pragma once

#include <cstdint>

#include "core/context.hpp"

namespace tw::operations {

// 0.9 × M in single precision, rounded to the nearest whole number with
// halves up: the count of issued tickets from which LCG numbering warns.
std::int64_t LCG_Warning_Threshold(std::int64_t modulus);

// Advances the context's Tickets_Issued and Previous_Ticket_Number by one
// number and sets Number to its text; returns true. LCG with Tickets_Issued
// at or above M: ERROR (mode FULL) "Run out of ticket numbers! (ERR378)",
// state unchanged, returns false; at or above the threshold first WARNING
// (FULL) "Running out of ticket numbers! (WRN379)". Throws Range_Error
// "Ticket numbering has left the 64-bit range (ERR745)" when NUMERIC would
// pass the largest 64-bit value, LCG_Next's Range_Error, the encoder's
// failures (ERR011 to ERR015), Pad's Range_Error for a width below 1 and
// To_TNS's ERR096; the state is unchanged after a failure.
bool Next_Ticket_Number(Client_Context_R& ctx, TNS& number);

}  // namespace tw::operations
