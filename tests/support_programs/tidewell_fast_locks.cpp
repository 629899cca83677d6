// tidewell (or twwarden) with short silo-lock waits, for the end-to-end tests
// that run many processes on one silo, need a lock request to give up within
// a second, or follow a killed process.
// The first argument chooses the timing and is not passed on; the rest is a
// tidewell command line, carried out by tidewell's own start-up and main body:
//   fast       retries after 2-10 ms and outer-lock back-offs of 1-5 ms;
//              waiting warns and gives up only after two minutes
//   impatient  as fast, but a request gives up after 1 s, without the waiting
//              warnings before
//   stale      as fast, but every lock entry or lock file found is stale at
//              once, as it would be a minute after a killed process left it:
//              for runs that follow a killed one, never beside another run
//   stale-warden  as stale, for a twwarden command line
//   brief      as fast, but the outer lock is given up after 100 back-offs
//              (a fraction of a second) rather than 50 of the usual length
// Anything else as the first argument: a usage line on standard error and
// status 2.
#include <chrono>
#include <exception>
#include <iostream>
#include <string>

#include "core/startup.hpp"
#include "operations/cli_main.hpp"
#include "silo/lock/lock_limits.hpp"

namespace {

using namespace std::chrono_literals;

void set_limits(bool impatient, bool stale, bool brief) {
  tw::lock_limits::Lock_Limits limits;
  if (stale) {
    limits.Stale_Entry_Age = -1;
    limits.Stale_Outer_Age = -1;
  }
  limits.Back_Off_Base = 1ms;
  limits.Back_Off_Spread = 4ms;
  limits.Max_Back_Offs = brief ? 100 : 20000;
  limits.Retry_Base = 2ms;
  limits.Retry_Spread = 8ms;
  // Waiting warns only once it has lasted as long as giving up takes.
  const std::chrono::milliseconds give_up = impatient ? 1s : 120s;
  limits.Reader_Warn_After = give_up;
  limits.Writer_Warn_After = give_up;
  limits.Reader_Give_Up_After = give_up;
  limits.Writer_Give_Up_After = give_up;
  tw::lock_limits::Set_Lock_Limits_For_Testing(limits);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "fast" && mode != "impatient" && mode != "stale" && mode != "stale-warden" &&
      mode != "brief") {
    std::cerr << "usage: tidewell_fast_locks fast|impatient|stale|stale-warden|brief WORDS...\n";
    return 2;
  }
  try {
    tw::startup::Initialise_Program();
  } catch (const std::exception& e) {
    return tw::cli_main::Report_Startup_Failure(e);
  }
  set_limits(mode == "impatient", mode.starts_with("stale"), mode == "brief");
  // The program name stays first; the mode word is dropped.
  argv[1] = argv[0];
  const tw::cli_main::Program_Kind& kind =
      mode == "stale-warden" ? tw::cli_main::Warden_Program : tw::cli_main::Tidewell_Program;
  return tw::cli_main::Run_Command_Line(kind, argc - 1, argv + 1);
}
