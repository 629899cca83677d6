// A built web server (twdesk or twhall) running for an end-to-end test:
// started with the given arguments and environment, standard input a
// pseudo-terminal the test types keys on (or hangs up), or a pipe, standard
// output and error into one file, and the reservation of its ports released
// just before it starts and kept while the object lives. The process is
// killed when the object goes unless Finish saw it end.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/helper_stubs.hpp"
#include "support/test_ports.hpp"

namespace tw::test {

// What the server's standard input is.
enum class Console { Terminal, Pipe };

class Twdesk_Process {
 public:
  Twdesk_Process(const std::string& program, std::vector<std::string> arguments,
                 std::vector<std::string> environment, const std::string& out_file,
                 Console console = Console::Terminal, Port_Reservation ports = {})
      : out_file_(out_file), ports_(std::move(ports)) {
    int input[2];  // the server's end, the test's end
    if (console == Console::Terminal) {
      if (::openpty(&input[1], &input[0], nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
      }
    } else if (::pipe(input) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ports_.Release_For_Server();
    const int rc =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Twdesk_Process() {
    Close_Input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Twdesk_Process(const Twdesk_Process&) = delete;
  Twdesk_Process& operator=(const Twdesk_Process&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Output() const { return Read_File(out_file_); }

  // Types Keys on the console (or writes them into the pipe).
  void Keys(const std::string& keys) {
    if (::write(input_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot write keys");
    }
  }
  // Hangs up the terminal (or closes the pipe).
  void Close_Input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Signal(int sig) const { ::kill(pid_, sig); }

  // Waits until the output holds Text (at most 30 s); whether it does.
  bool Wait_For(const std::string& text) const {
    return Wait_Until([&] { return Output().find(text) != std::string::npos; });
  }

  // The exit status; -1 when it did not end within Limit, -2 when a signal
  // ended it.
  int Finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

 private:
  std::string out_file_;
  Port_Reservation ports_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace tw::test
