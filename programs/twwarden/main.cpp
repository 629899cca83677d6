// twwarden: silo administration on the command line (create, add, remove,
// select and list silos, build and dump the search cache, check access
// rules), and every tidewell command. Exit status 1 after a failure that
// stopped the run or an ERROR message, else 0.
#include <exception>

#include "core/startup.hpp"
#include "operations/cli_main.hpp"

int main(int argc, char** argv) {
  try {
    tw::startup::Initialise_Program();
  } catch (const std::exception& e) {
    return tw::cli_main::Report_Startup_Failure(e);
  }
  return tw::cli_main::Run_Command_Line(tw::cli_main::Warden_Program, argc, argv);
}
