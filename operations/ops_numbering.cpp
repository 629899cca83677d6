/*
 * Computes the next ticket number in one of two schemes, from the count of issued numbers and the
 * previous number held in the context. Each scheme works on local copies and stores the new state
 * last, so a failure on the way leaves the context unchanged.
 */
#include "operations/ops_numbering.hpp"

#include <cmath>
#include <limits>

#include "core/encoder.hpp"
#include "core/errors.hpp"
#include "core/lcg.hpp"
#include "core/misc.hpp"
#include "core/rng.hpp"

namespace tw::operations {

namespace {

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

bool next_numeric(Client_Context_R& ctx, TNS& number) {
  const Silo_Config& config = ctx.Config;
  std::int64_t issued = ctx.Tickets_Issued;
  std::int64_t previous = ctx.Previous_Ticket_Number;
  if (issued == 0) {
    // The first number is the start itself: with a start of 1000 the first call gives 1000, the
    // second 1001.
    previous = config.starting_ticket_number;
    issued = 1;
  } else {
    // Tested before the increments, since signed overflow is undefined behaviour.
    if (issued == k_max || previous == k_max) {
      throw Range_Error("Ticket numbering has left the 64-bit range (ERR745)");
    }
    ++issued;
    ++previous;
  }
  number = To_TNS(misc::Pad(std::to_string(previous), config.minimum_ticket_width, true, '0'));
  ctx.Tickets_Issued = issued;
  ctx.Previous_Ticket_Number = previous;
  return true;
}

bool next_lcg(Client_Context_R& ctx, TNS& number) {
  const Silo_Config& config = ctx.Config;
  const std::int64_t modulus = config.ticket_number_modulus;
  const std::int64_t issued = ctx.Tickets_Issued;
  if (issued >= modulus) {
    ctx.Message(Message_Level::ERROR, "Run out of ticket numbers! (ERR378)", Message_Mode::FULL);
    return false;
  }
  if (issued >= LCG_Warning_Threshold(modulus)) {
    ctx.Message(Message_Level::WARNING, "Running out of ticket numbers! (WRN379)",
                Message_Mode::FULL);
  }
  // The remainder keeps the start within 0 to modulus - 1. A modulus of 0 never gets here, because
  // an issued count of 0 already meets the limit above.
  const std::int64_t previous =
      issued == 0 ? rng::Random_Long_Natural() % modulus
                  : lcg::LCG_Next(modulus, config.ticket_number_increment,
                                  config.ticket_number_multiplier, ctx.Previous_Ticket_Number);
  number = To_TNS(encoder::Encode(previous, config.ticket_bit_length, config.ticket_pattern));
  ctx.Tickets_Issued = issued + 1;
  ctx.Previous_Ticket_Number = previous;
  return true;
}

}  // namespace

std::int64_t LCG_Warning_Threshold(std::int64_t modulus) {
  // For a modulus of 1000 this gives 900, so the warning first comes when 900 numbers are out and
  // the 901st is asked for.
  const float product = static_cast<float>(modulus) * 0.9F;
  return static_cast<std::int64_t>(std::floor(static_cast<double>(product) + 0.5));
}

bool Next_Ticket_Number(Client_Context_R& ctx, TNS& number) {
  if (ctx.Config.ticket_numbering == Numbering_Kind::LCG) return next_lcg(ctx, number);
  return next_numeric(ctx, number);
}

}  // namespace tw::operations
