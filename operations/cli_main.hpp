// The common main body of the command-line programs tidewell and twwarden:
// one client context for the run, the command words parsed into its request,
// the silo taken from the per-user configuration, the banner and the silo
// line, the acting user from USER, one dispatched operation, its response on
// standard output, and the search-cache threads stopped (their pending
// updates written back) before the program ends.
//
// Runs on the program's main thread; the search cache may run its threads
// while the operation runs. Everything is written to standard output, which
// is flushed before returning.
#pragma once

#include <exception>

namespace tw::cli_main {

// What tells the two programs apart.
struct Program_Kind {
  const char* Program_Name;  // "TWCLI" or "TWwarden": names the program in lock ids
  bool Admin;                // administration commands allowed; "nocache" has no effect
};

inline constexpr Program_Kind Tidewell_Program{"TWCLI", false};
inline constexpr Program_Kind Warden_Program{"TWwarden", true};

// Runs one command line (Argv[1] .. Argv[Argc-1]) and returns the exit
// status: 1 when a failure reached the main body (after two empty lines and,
// unless access was denied, "Stopping with exception!", the failure's text
// and "Stopped with exception."), 1 when the run sent an ERROR message (a
// refused or failed operation, also one the threshold kept off the console),
// else 0 (warnings and lower leave it 0). Nothing is thrown. Call after
// startup::Initialise_Program.
int Run_Command_Line(const Program_Kind& kind, int argc, const char* const* argv);

// For a failure before the context exists (startup): the failure lines as
// above; returns 1.
int Report_Startup_Failure(const std::exception& failure);

}  // namespace tw::cli_main
