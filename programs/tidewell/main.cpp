// tidewell: ticket operations on the command line. Administration commands
// are refused (ERR477) and nothing is carried out for them. Exit status 1
// after a failure that stopped the run or an ERROR message, else 0.
#include <exception>

#include "core/startup.hpp"
#include "operations/cli_main.hpp"

int main(int argc, char** argv) {
  try {
    tw::startup::Initialise_Program();
  } catch (const std::exception& e) {
    return tw::cli_main::Report_Startup_Failure(e);
  }
  return tw::cli_main::Run_Command_Line(tw::cli_main::Tidewell_Program, argc, argv);
}
