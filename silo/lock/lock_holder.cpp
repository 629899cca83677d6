#include "silo/lock/lock_holder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <sstream>

#include "core/platform.hpp"

namespace tw::lock_holder {

namespace {

constexpr std::string_view k_separator = " __ ";

// A holder is taken for a newer process only when the process is younger
// than the entry by more than this. The entry's age is counted on the wall
// clock (in whole seconds) and the process's since boot, so a step of the
// wall clock while the entry is held makes the entry look that much older:
// a step of more than this under a young holder would break a live entry.
constexpr double k_start_room = 5.0;

enum class Process { Gone, Alive, Unknown };

// Whether process Pid exists, and when it does its age in seconds, from
// /proc/<pid>/stat (its start is counted in clock ticks since boot).
Process look_at(long pid, double& age) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Process::Gone : Process::Unknown;
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return got == 0 ? Process::Gone : Process::Unknown;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  // The command name (field 2) stands in parentheses and may hold anything.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return Process::Unknown;
  std::istringstream fields{std::string(text.substr(close + 1))};
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return Process::Gone;
  // Fields 4 to 21, then the start time (field 22).
  std::string skipped;
  for (int field = 4; field <= 21; ++field) fields >> skipped;
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return Process::Unknown;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  timespec since_boot{};
  if (ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
    return Process::Unknown;
  }
  age = static_cast<double>(since_boot.tv_sec) + static_cast<double>(since_boot.tv_nsec) / 1e9 -
        static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
  return Process::Alive;
}

// Whether Part is a namespace part: "pid:[" and "]" around anything.
bool is_namespace_part(std::string_view part) {
  return part.size() > 6 && part.starts_with("pid:[") && part.ends_with(']');
}

// The namespace of this process as the link /proc/self/ns/pid names it,
// when /proc is this namespace's; "pid:[?]" otherwise.
std::string read_own_namespace(pid_t own_pid) {
  constexpr std::string_view unknown = "pid:[?]";
  char self[32];
  const ssize_t self_size = ::readlink("/proc/self", self, sizeof self - 1);
  if (self_size <= 0 ||
      std::string_view(self, static_cast<std::size_t>(self_size)) != std::to_string(own_pid)) {
    return std::string(unknown);
  }
  char link[64];
  const ssize_t size = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  if (size <= 0) return std::string(unknown);
  const std::string text(link, static_cast<std::size_t>(size));
  return is_namespace_part(text) ? text : std::string(unknown);
}

}  // namespace

std::string Own_Namespace() {
  static std::mutex mutex;
  static pid_t read_for = 0;
  static std::string own;
  const pid_t pid = ::getpid();
  std::lock_guard lock(mutex);
  if (read_for != pid) {
    own = read_own_namespace(pid);
    read_for = pid;
  }
  return own;
}

std::optional<Holder> Holder_Of(std::string_view lock_id) {
  std::string_view name_space;
  const std::size_t last = lock_id.rfind(k_separator);
  if (last != std::string_view::npos &&
      is_namespace_part(lock_id.substr(last + k_separator.size()))) {
    name_space = lock_id.substr(last + k_separator.size());
    lock_id = lock_id.substr(0, last);
  }
  const std::size_t random = lock_id.rfind(k_separator);
  if (random == std::string_view::npos || random == 0) return std::nullopt;
  const std::size_t pid = lock_id.rfind(k_separator, random - 1);
  if (pid == std::string_view::npos || pid == 0) return std::nullopt;
  const std::size_t host = lock_id.rfind(k_separator, pid - 1);
  if (host == std::string_view::npos) return std::nullopt;
  const std::string_view digits =
      lock_id.substr(pid + k_separator.size(), random - pid - k_separator.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  Holder holder;
  holder.Host = lock_id.substr(host + k_separator.size(), pid - host - k_separator.size());
  holder.Process_ID = value;
  holder.Namespace = name_space;
  return holder;
}

bool Is_Gone(std::string_view lock_id, std::int64_t age) {
  const std::optional<Holder> holder = Holder_Of(lock_id);
  if (!holder || holder->Host.empty()) return false;
  try {
    if (holder->Host != platform::Host_Name()) return false;
    // A process that cannot tell its own namespace vouches for no id. An id
    // of an older program (no namespace part) is taken for the host's: the
    // host looks it up as before, a process of any other namespace cannot.
    const std::string own = Own_Namespace();
    if (own == "pid:[?]") return false;
    if (holder->Namespace.empty() ? own != Initial_Namespace : holder->Namespace != own) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  const auto pid = static_cast<pid_t>(holder->Process_ID);
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // An entry this young cannot be older than the process, so the look at
  // its start is spared in most steps; a zombie's entries wait until then.
  if (static_cast<double>(age) <= k_start_room) return false;
  double process_age = 0;
  switch (look_at(pid, process_age)) {
    case Process::Gone:
      return true;
    case Process::Unknown:
      return false;
    case Process::Alive:
      break;
  }
  return static_cast<double>(age) > process_age + k_start_room;
}

}  // namespace tw::lock_holder
