// Runs a built program as a child process and captures what it writes on
// standard output and standard error and how it ended. For end-to-end tests:
// the child gets exactly the environment, working directory and standard
// input that the caller gives. Standard output and error go to temporary
// files (no pipes, so a talkative child never blocks). A child that runs past
// its time limit is killed with SIGKILL.
#pragma once

#include <string>
#include <vector>

namespace tw::test {

struct Run_Spec {
  std::string program;                   // path of the executable
  std::vector<std::string> arguments;    // without the program name
  std::string directory;                 // working directory; empty: this process's
  std::vector<std::string> environment;  // the whole environment, "NAME=VALUE" each
  std::string input;                     // standard input, then end of file
  int time_limit_seconds = 60;
};

struct Run_Result {
  std::string out;
  std::string err;
  int exit_status = -1;  // the exit status when the child exited
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
};

// Starts the program, waits for it and gives its outputs and ending. Throws
// std::runtime_error when the child cannot be started.
Run_Result Run_Program(const Run_Spec& spec);

// The path of a program built in this build tree: TW_TEST_BIN_DIR joined with
// Name. Throws std::runtime_error when TW_TEST_BIN_DIR is not set.
std::string Program_Path(const std::string& name);

// This process's environment without TW_* variables and without HOME and
// USER, then HOME=Home and USER=User. Extra entries ("NAME=VALUE") are added
// last.
std::vector<std::string> Clean_Environment(const std::string& home, const std::string& user,
                                           const std::vector<std::string>& extra = {});

}  // namespace tw::test
