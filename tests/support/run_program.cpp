/*
 * Runs a child program with its standard streams tied to temporary files, waits for it under a
 * time limit, and returns what it wrote and how it ended. Files take the place of pipes, so the
 * child can write at length while nobody reads. The input is complete before the start, and both
 * outputs are read only once the child has been reaped.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tw::test {

namespace {

// An unnamed temporary file, removed when closed.
class Temp_File {
 public:
  Temp_File() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-run-XXXXXX").string();
    // mkstemp replaces the X's in the string itself, so the unlink below gets the real name. The
    // nameless file then lives until its last descriptor closes.
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(pattern.c_str());
  }
  ~Temp_File() { ::close(fd_); }
  Temp_File(const Temp_File&) = delete;
  Temp_File& operator=(const Temp_File&) = delete;

  int Fd() const { return fd_; }
  // Loops because write may take only part of the text. The final rewind matters: the child's
  // descriptor 0 shares this offset and would otherwise start at the end and read nothing.
  void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write failed");
      done += static_cast<std::size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  std::string Read_All() {
    std::string text;
    ::lseek(fd_, 0, SEEK_SET);
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fd_ = -1;
};

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null marks the end for posix_spawn: two texts give three pointers.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Run_Result Run_Program(const Run_Spec& spec) {
  Temp_File input;
  Temp_File output;
  Temp_File error;
  input.Write(spec.input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.Fd(), 0);
  posix_spawn_file_actions_adddup2(&actions, output.Fd(), 1);
  posix_spawn_file_actions_adddup2(&actions, error.Fd(), 2);
  if (!spec.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, spec.directory.c_str());
  }

  std::vector<std::string> argument_texts{spec.program};
  argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> environment_texts = spec.environment;
  std::vector<char*> argv = Pointers(argument_texts);
  std::vector<char*> envp = Pointers(environment_texts);

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror on the result.
  int started =
      ::posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    throw std::runtime_error("cannot start " + spec.program + ": " + std::strerror(started));
  }

  Run_Result result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(spec.time_limit_seconds);
  int status = 0;
  while (true) {
    // WNOHANG gives 0 while the child runs; an interrupted call falls through to the deadline
    // check and is tried again.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // Tested after waitpid, so a child already found finished never counts as timed out. The
    // blocking wait after the kill reaps it and fills the status decoded below.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = output.Read_All();
  result.err = error.Read_All();
  return result;
}

std::string Program_Path(const std::string& name) {
  const char* directory = ::getenv("TW_TEST_BIN_DIR");
  if (directory == nullptr) throw std::runtime_error("TW_TEST_BIN_DIR is not set");
  return (std::filesystem::path(directory) / name).string();
}

std::vector<std::string> Clean_Environment(const std::string& home, const std::string& user,
                                           const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // rfind from position 0 matches only a prefix: "HOME=/x" is dropped, "MY_HOME=/x" stays.
    // Variables starting with TW_ reach the child only through extra.
    if (text.rfind("TW_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("USER=", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("HOME=" + home);
  environment.push_back("USER=" + user);
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

}  // namespace tw::test
