// A small program for the tests of interrupted rewrites: on the silo given as
// the first argument it rewrites state.json and the ticket files T0001 ..
// T0005 in a loop, each round under the exclusive silo lock, until it is
// killed. Round R (the count read from state.json, plus one) writes
// tickets_issued = R and previous_ticket_number = R - 1, and gives every
// ticket the title "Round R" and a summary of one letter repeated a length
// that depends on R, so that a file mixing two rounds is easy to see. After
// the first round it creates the file named by the second argument.
// A failure prints "FAILED: " and the exception's text and ends with status 1.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "core/context.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/rng.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta_state.hpp"
#include "tickets/ticket_ops.hpp"

namespace {

using namespace tw;

// The summary of round R: its letter and its length.
std::string summary_of(std::int64_t round) {
  std::size_t length = 1000 + static_cast<std::size_t>((round * 7919) % 200000);
  return std::string(length, static_cast<char>('a' + round % 26));
}

void one_round(Context_Base_R& ctx) {
  inner_lock::ops::Lock_Silo_X(ctx, "rewrite_worker");
  silo_meta::Read_State(ctx);
  std::int64_t round = ctx.Tickets_Issued + 1;
  ctx.Tickets_Issued = round;
  ctx.Previous_Ticket_Number = round - 1;
  silo_meta::Write_State(ctx, true);
  for (int k = 1; k <= 5; ++k) {
    Ticket t;
    t.NUMBER = To_TNS("T000" + std::to_string(k));
    t.TITLE = To_OLS("Round " + std::to_string(round));
    t.SUMMARY = To_MLS(summary_of(round));
    ticket_ops::Write_Ticket(ctx, t);
  }
  inner_lock::ops::Unlock_Silo(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: rewrite_worker SILO READY_FILE\n";
    return 2;
  }
  rng::Seed_From_Urandom();
  misc_calendar::Lock_Epoch();
  try {
    Client_Context_R ctx;
    ctx.Program_Name = "rewrite_worker";
    ctx.Silo_Set = true;
    ctx.Silo_Root = argv[1];
    ctx.Config_Loaded = true;
    one_round(ctx);
    misc::Write_Whole_File(argv[2], "");
    for (;;) one_round(ctx);
  } catch (const std::exception& e) {
    std::cout << "FAILED: " << e.what() << std::endl;
    return 1;
  }
}
