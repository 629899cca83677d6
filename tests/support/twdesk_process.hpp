// A built web server (twdesk or twhall) running for an end-to-end test:
// started with the given arguments and environment, standard input a
// pseudo-terminal the test types keys on (or hangs up), or a pipe, standard
// output and error into one file, and the reservation of its ports released
// just before it starts and kept while the object lives. The process is
// killed when the object goes unless Finish saw it end.
//
// Console::Background_Job starts it the way an interactive shell starts
// `program ... &`: a session leader (the "shell", a child of the test) makes
// the pseudo-terminal its controlling terminal, keeps the foreground for
// itself and starts the server in a process group of its own, so the
// terminal's job control applies to the server (a background process that
// changes the terminal's settings or reads it is stopped). To_Foreground
// does what `fg` does. The shell ends when the server has ended, with its
// exit status.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/helper_stubs.hpp"
#include "support/test_ports.hpp"

namespace tw::test {

// What the server's standard input is.
enum class Console { Terminal, Pipe, Background_Job };

class Twdesk_Process {
 public:
  Twdesk_Process(const std::string& program, std::vector<std::string> arguments,
                 std::vector<std::string> environment, const std::string& out_file,
                 Console console = Console::Terminal, Port_Reservation ports = {})
      : out_file_(out_file), ports_(std::move(ports)) {
    int input[2];  // the server's end, the test's end
    if (console != Console::Pipe) {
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
    if (console == Console::Background_Job) {
      ports_.Release_For_Server();
      Start_Job(program, argv, envp, input);
      return;
    }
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
    if (server_ > 0) ::kill(server_, SIGKILL);
    if (shell_commands_ >= 0) ::close(shell_commands_);
    Close_Input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (shell_replies_ >= 0) ::close(shell_replies_);
    if (terminal_ >= 0) ::close(terminal_);
  }
  Twdesk_Process(const Twdesk_Process&) = delete;
  Twdesk_Process& operator=(const Twdesk_Process&) = delete;

  pid_t Pid() const { return server_ > 0 ? server_ : pid_; }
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
  void Signal(int sig) const { ::kill(Pid(), sig); }

  // Background_Job: makes the server's process group the terminal's
  // foreground group, as `fg` does, and waits until the shell has done it.
  void To_Foreground() {
    const char command = 'f';
    char done = 0;
    if (::write(shell_commands_, &command, 1) != 1 || ::read(shell_replies_, &done, 1) != 1) {
      throw std::runtime_error("the shell does not answer");
    }
  }
  // Background_Job: the process group the terminal's foreground group is.
  pid_t Foreground_Group() const { return ::tcgetpgrp(input_); }
  // Whether the terminal is in line mode (line buffering and echo on), as a
  // shell leaves it; not when a server reads single keys.
  bool Terminal_In_Line_Mode() const {
    termios settings{};
    if (::tcgetattr(terminal_ >= 0 ? terminal_ : input_, &settings) != 0) {
      throw std::runtime_error("tcgetattr failed");
    }
    return (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  }
  // The server's state letter in /proc ('T' when it is stopped).
  char State() const {
    std::ifstream stat("/proc/" + std::to_string(Pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = all.rfind(')');
    return end == std::string::npos || end + 2 >= all.size() ? '?' : all[end + 2];
  }

  // Waits until the output holds Text (at most 30 s); whether it does.
  bool Wait_For(const std::string& text) const {
    return Wait_Until([&] { return Output().find(text) != std::string::npos; });
  }

  // The exit status; -1 when it did not end within Limit, -2 when a signal
  // ended it.
  int Finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (shell_commands_ >= 0) ::close(shell_commands_);  // the shell now waits for the server
    shell_commands_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    server_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

 private:
  // The shell of Background_Job. Between fork and exec only calls that are
  // safe in the child of a process with threads.
  void Start_Job(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                 int input[2]) {
    int commands[2];
    int replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    ::fcntl(input[1], F_SETFD, FD_CLOEXEC);
    const char* const path = program.c_str();
    const char* const out = out_file_.c_str();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(input[1]);
      ::close(commands[1]);
      ::close(replies[0]);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::setsid() < 0 || ::ioctl(input[0], TIOCSCTTY, 0) != 0) ::_exit(120);
      const pid_t server = ::fork();
      if (server < 0) ::_exit(121);
      if (server == 0) {
        ::setpgid(0, 0);
        const int log = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) ::_exit(122);
        ::dup2(input[0], 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execve(path, argv.data(), envp.data());
        ::_exit(127);
      }
      ::setpgid(server, server);
      ::signal(SIGHUP, SIG_IGN);   // a hang-up the test makes ends the server, not the shell
      ::signal(SIGTTOU, SIG_IGN);  // tcsetpgrp after the shell left the foreground
      if (::write(replies[1], &server, sizeof server) != sizeof server) ::_exit(123);
      char command = 0;
      while (::read(commands[0], &command, 1) == 1) {
        if (command == 'f') ::tcsetpgrp(input[0], server);
        if (::write(replies[1], &command, 1) != 1) break;
      }
      int status = 0;
      while (::waitpid(server, &status, 0) < 0) {
      }
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      ::signal(WTERMSIG(status), SIG_DFL);
      ::kill(::getpid(), WTERMSIG(status));
      ::_exit(124);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    shell_commands_ = commands[1];
    shell_replies_ = replies[0];
    terminal_ = input[0];  // kept to read the terminal's settings
    input_ = input[1];
    if (::read(shell_replies_, &server_, sizeof server_) != sizeof server_) {
      throw std::runtime_error("cannot start " + program);
    }
  }

  std::string out_file_;
  Port_Reservation ports_;
  pid_t pid_ = -1;
  int input_ = -1;
  pid_t server_ = -1;  // Background_Job: the server; pid_ is its shell
  int shell_commands_ = -1;
  int shell_replies_ = -1;
  int terminal_ = -1;
};

}  // namespace tw::test
