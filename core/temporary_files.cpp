#include "core/temporary_files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/posix_io.hpp"

namespace tw::temporary_files {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool all_alphanumeric(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

void sweep_into(const std::string& dir, bool recursive, std::time_t limit, Sweep_Result& result) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno != ENOENT) result.Failures.push_back(dir + ": " + std::strerror(errno));
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const bool temporary = Is_Temporary_Name(name);
    // Only folders and temporaries need a look at their status.
    if (!temporary && (!recursive || entry->d_type == DT_REG)) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      if (recursive) folders.push_back(path);
      continue;
    }
    if (!temporary || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec >= limit) continue;
    if (file_system::Unlink(path.c_str()) == 0 || errno == ENOENT) {
      result.Removed.push_back(path);
    } else {
      result.Failures.push_back(path + ": " + std::strerror(errno));
    }
  }
  ::closedir(d);
  for (const std::string& folder : folders) sweep_into(folder, true, limit, result);
}

}  // namespace

std::string Name_Beside(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + "." + name.substr(base) + ".tmp-" + std::to_string(::getpid()) +
         "-" + std::to_string(counter.fetch_add(1));
}

int Create_Beside(const std::string& name, std::string& temp) {
  for (int attempt = 0;; ++attempt) {
    temp = Name_Beside(name);
    const int fd = file_system::Create_Exclusive(temp.c_str(), 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 1000) throw Use_Error(posix_io::errno_text("create", temp));
  }
}

bool Is_Temporary_Name(std::string_view name) {
  constexpr std::string_view incoming = ".tw_incoming_";
  if (name.starts_with(incoming)) return all_alphanumeric(name.substr(incoming.size()));
  if (!name.starts_with('.')) return false;
  // ".<name>.tmp-<pid>-<n>"
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return false;
  const std::string_view head = name.substr(0, dash);
  const std::size_t tmp = head.rfind(".tmp-");
  return tmp != std::string_view::npos && tmp > 1 && all_digits(head.substr(tmp + 5));
}

Sweep_Result Sweep(const std::string& dir, bool recursive) {
  Sweep_Result result;
  const std::time_t limit = std::time(nullptr) - Stale_Age.count();
  sweep_into(dir, recursive, limit, result);
  return result;
}

}  // namespace tw::temporary_files
