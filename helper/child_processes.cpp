/*
 * Starts programs with posix_spawn and collects them again, keeping SIGCHLD blocked so that a
 * child's end stays pending until someone waits for it. Prepare_Child_Signals has to run before
 * Wait, which sleeps on that pending signal between polls of its child. A child that nobody waits
 * for is left to Reap_Ended_Children.
 */
#include "helper/child_processes.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/errors.hpp"

extern char** environ;

namespace tw::child_processes {

namespace {

extern "C" void Ignore_Child_Signal(int) {}

sigset_t Child_Signal_Set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  return set;
}

// Spawn attributes and file actions, released when the start is done.
class Spawn_Setup {
 public:
  explicit Spawn_Setup(const Start_Options& options) {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // A spawned program inherits the caller's signal mask, so without this empty one it would
    // start with SIGCHLD blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.Own_Group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      // Group 0 means a new group numbered like the child's own pid, which is what lets Wait kill
      // the whole group through -pid.
      posix_spawnattr_setpgroup(&attributes_, 0);
    }
    posix_spawnattr_setflags(&attributes_, flags);
    if (!options.Directory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions_, options.Directory.c_str());
    }
  }
  ~Spawn_Setup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  Spawn_Setup(const Spawn_Setup&) = delete;
  Spawn_Setup& operator=(const Spawn_Setup&) = delete;

  const posix_spawnattr_t* Attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

void Prepare_Child_Signals() {
  struct sigaction action {};
  // SIG_IGN would not do here: the kernel would then discard ended children itself, and no wait
  // would be interrupted.
  action.sa_handler = Ignore_Child_Signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCHLD, &action, nullptr);
  const sigset_t set = Child_Signal_Set();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

std::optional<std::string> Find_On_Path(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  std::string_view rest = search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    // Empty and relative entries are skipped: "/usr/bin::bin:/bin" searches only /usr/bin and
    // /bin.
    if (!directory.empty() && directory.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(directory) / name;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
            const Start_Options& options) {
  std::vector<char*> argv;
  // The pointers borrow the strings in arguments, which must stay unchanged until posix_spawn
  // returns.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const Spawn_Setup setup(options);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.Actions(), setup.Attributes(),
                               argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    const std::string name = arguments.empty() ? program : arguments.front();
    throw Program_Error("Can't start “" + name + "”: " + std::strerror(rc) + " (ERR823)");
  }
  return pid;
}

bool Wait(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const sigset_t set = Child_Signal_Set();
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means that the child was already reaped, for example by Reap_Ended_Children, and
    // counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    // Measured afresh on each round, so wake-ups caused by other children don't extend the limit.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    // The nanoseconds field must stay below one second, so 2500 ms is split into 2 s and 500000000
    // ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const struct timespec wait {
      static_cast<time_t>(seconds.count()),
          static_cast<long>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())
    };
    ::sigtimedwait(&set, nullptr, &wait);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

void Reap_Ended_Children() {
  // Loops because several children ending together may leave just one pending SIGCHLD.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace tw::child_processes
