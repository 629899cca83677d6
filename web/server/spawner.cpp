/*
 * Starts the helper process, remembers its id, port and key, and kills it at exit. Start_Spawner
 * draws a key, locates the program and forks it with an environment of its own, then fills the
 * single Spawn_R object that the two query functions read under its mutex. The started flag is set
 * last, so a failed start leaves it false.
 */
#include "web/server/spawner.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "core/rng.hpp"

extern char** environ;

namespace tw::spawner {

namespace {

namespace fs = std::filesystem;

// Kills the helper it started when the process ends.
class Spawn_R {
 public:
  // Waiting after the kill reaps the child. The test for a positive pid matters because kill
  // treats 0 and negative numbers as process groups.
  ~Spawn_R() {
    std::lock_guard lock(mutex);
    if (started && pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    started = false;
  }

  std::mutex mutex;
  bool started = false;
  pid_t pid = 0;
  helper_connection::Helper_Address address;
};

// Built on first use and destroyed at normal process exit, which is when the helper is killed.
Spawn_R& Spawn() {
  static Spawn_R spawn;
  return spawn;
}

bool Is_Executable_File(const fs::path& path) {
  std::error_code error;
  // With the error code argument, a path that cannot be examined counts as no match instead of
  // raising.
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string Executable_Name() {
  return std::string(Helper_Program) + (platform::Is_Windows ? ".exe" : "");
}

std::string Locate_Helper() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = self.parent_path() / Executable_Name();
    if (Is_Executable_File(beside)) return beside.string();
  }
  if (const char* search_path = std::getenv("PATH")) {
    std::string_view rest = search_path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view directory = rest.substr(0, colon);
      // Only absolute entries are searched, so the result does not depend on the working
      // directory: of "/usr/bin::bin:/opt", /usr/bin and /opt are tried.
      if (!directory.empty() && directory.front() == '/') {
        const fs::path candidate = fs::path(directory) / Executable_Name();
        if (Is_Executable_File(candidate)) return candidate.string();
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  throw Program_Error("Can't locate twdesk imp executable (ERR219)");
}

// This process's environment with TW_HELPER_KEY set to Key alone.
std::vector<std::string> Helper_Environment(const UBS& key) {
  const std::string prefix = std::string(Helper_Key_Variable) + "=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Drops an inherited key, which would otherwise stand beside the new one. The prefix includes
    // the equals sign, so longer variable names are kept.
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.push_back(*entry);
  }
  environment.push_back(prefix + key);
  return environment;
}

// The pointers lead into the given texts, which must stay alive and unchanged while they are used;
// the null at the end is what execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts Program with Arguments and Environment; the child asks for SIGKILL
// when its parent thread ends and gives up when the parent has already gone.
// Between fork and exec the child makes only async-signal-safe calls.
pid_t Start_Process(const std::string& program, std::vector<std::string> arguments,
                    std::vector<std::string> environment) {
  // Both arrays are built before the fork, because allocating memory in the child could block on a
  // lock that another thread held.
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw Program_Error(std::string("Can't start the helper process: ") + std::strerror(errno) +
                        " (ERR815)");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that ended before the prctl call would send no death signal; a changed parent id
    // reveals that case.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    // The signal mask survives execve, so signals blocked in the calling thread would stay blocked
    // in the helper.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

UBS Make_Rivazu_Key() {
  UBS key;
  for (int half = 0; half < 2; ++half) {
    // Padding keeps the key at 12 digits: draws of 1000042 and 7 give "000042" and "000007".
    key += misc::Pad(std::to_string(rng::Random_Natural() % 1000000), 6, true, '0');
  }
  return key;
}

void Start_Spawner(int server_port) {
  Spawn_R& spawn = Spawn();
  std::lock_guard lock(spawn.mutex);
  if (spawn.started) throw Program_Error("Already started spawner (ERR198)");
  const UBS key = Make_Rivazu_Key();
  // The highest port allowed gives 65435 + 100 = 65535, the last valid TCP port.
  if (server_port < 0 || server_port > 65435) {
    throw Range_Error("Server port " + std::to_string(server_port) +
                      " leaves no room for the helper port: it must lie in 0 to 65435 (ERR814)");
  }
  const int helper_port = server_port + 100;
  const std::string program = Locate_Helper();
  spawn.pid =
      Start_Process(program, {program, " " + std::to_string(helper_port)}, Helper_Environment(key));
  spawn.address = {helper_port, key};
  spawn.started = true;
}

helper_connection::Helper_Address Helper_Address() {
  Spawn_R& spawn = Spawn();
  std::lock_guard lock(spawn.mutex);
  if (!spawn.started) throw Program_Error("The helper process was not started (ERR813)");
  // A copy, so the caller can use it after the lock is released.
  return spawn.address;
}

pid_t Helper_Process_ID() {
  Spawn_R& spawn = Spawn();
  std::lock_guard lock(spawn.mutex);
  return spawn.started ? spawn.pid : 0;
}

}  // namespace tw::spawner
