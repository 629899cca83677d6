// A program started in the background for a multi-process test: standard
// input from /dev/null, standard output into a file, standard error into
// another file or the same one, this process's environment or the one given.
// The process is killed when the object goes unless Finish saw it end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::test {

class Background_Program {
 public:
  // Args[0] is the program's path. An empty Err_File sends standard error
  // where standard output goes. Environment ("NAME=VALUE" each) replaces
  // this process's environment when given.
  Background_Program(std::vector<std::string> args, const std::string& out_file,
                     const std::string& err_file = "",
                     std::optional<std::vector<std::string>> environment = std::nullopt) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (err_file.empty()) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> envp;
    if (environment) {
      for (std::string& e : *environment) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                                 environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~Background_Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background_Program(const Background_Program&) = delete;
  Background_Program& operator=(const Background_Program&) = delete;

  // The process id; -1 once Finish saw the process end.
  pid_t Pid() const { return pid_; }

  // The exit status; -1 when the program did not end within Limit (it is
  // killed when the object goes), -2 when a signal ended it.
  int Finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tw::test
