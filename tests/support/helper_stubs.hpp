// Support for the end-to-end tests of the helper program twdesk_imp and its
// spawner: a folder of stub desktop programs (xdg-open, nautilus, thunar,
// tw_squish) that log their arguments, a folder with the real zip, waiting
// for a condition, and looking at processes through /proc. (Ports for the
// servers come from support/test_ports.hpp.)
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/env_guard.hpp"

namespace tw::test {

// One call of a stub: its name, its arguments, and whether TW_HELPER_KEY was
// in its environment.
struct Stub_Call {
  std::string program;
  std::vector<std::string> arguments;
  bool key_seen = false;
};

class Helper_Stubs {
 public:
  Helper_Stubs() {
    std::filesystem::create_directory(Stub_Dir());
    std::filesystem::create_directory(Tool_Dir());
    std::filesystem::create_symlink("/usr/bin/zip", Tool_Dir() + "/zip");
  }

  // A stub called Name that logs its call and then runs Body (shell text).
  void Add(const std::string& name, const std::string& body = "") {
    const std::string path = Stub_Dir() + "/" + name;
    std::ofstream script(path);
    // The record is written with one printf, so that stubs running at the
    // same time do not mix their lines.
    script << "#!/bin/sh\n"
           << "r='CALL " << name << "'\n"
           << "for a in \"$@\"; do r=\"$r\nARG $a\"; done\n"
           << "if [ -n \"${TW_HELPER_KEY+x}\" ]; then r=\"$r\nKEY\"; fi\n"
           << "printf '%s\\nEND\\n' \"$r\" >> '" << Log() << "'\n"
           << body << "\n";
    script.close();
    ::chmod(path.c_str(), 0755);
  }
  void Remove(const std::string& name) { std::filesystem::remove(Stub_Dir() + "/" + name); }
  void Clear_Log() { std::filesystem::remove(Log()); }
  void Add_All() {
    for (const char* name : {"xdg-open", "nautilus", "thunar", "tw_squish"}) Add(name);
  }

  // PATH for the helper: the stubs, then the real zip, nothing else.
  std::string Path() const { return Stub_Dir() + ":" + Tool_Dir(); }
  std::string Log() const { return dir_.path() + "/calls.log"; }
  const std::string& Dir() const { return dir_.path(); }

  // The complete calls logged so far, in order.
  std::vector<Stub_Call> Calls() const {
    std::vector<Stub_Call> calls;
    std::ifstream log(Log());
    std::string line;
    Stub_Call call;
    while (std::getline(log, line)) {
      if (line.rfind("CALL ", 0) == 0) {
        call = Stub_Call{line.substr(5), {}, false};
      } else if (line.rfind("ARG ", 0) == 0) {
        call.arguments.push_back(line.substr(4));
      } else if (line == "KEY") {
        call.key_seen = true;
      } else if (line == "END") {
        calls.push_back(call);
      }
    }
    return calls;
  }

 private:
  std::string Stub_Dir() const { return dir_.path() + "/stubs"; }
  std::string Tool_Dir() const { return dir_.path() + "/tools"; }
  testing::Temp_Dir dir_;
};

// Environment without its PATH entries, and then Path as PATH.
inline std::vector<std::string> With_Path(std::vector<std::string> environment,
                                          const std::string& path) {
  std::erase_if(environment, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
  environment.push_back("PATH=" + path);
  return environment;
}

// Waits until Condition holds, looking every 10 ms, for at most Limit; the
// result is the last look's.
inline bool Wait_Until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string Read_File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state letter of process Pid (R, S, Z, ...), or 0 when it is gone.
inline char Process_State(pid_t pid) {
  const std::string stat = Read_File("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}
inline bool Process_Ended(pid_t pid) {
  const char state = Process_State(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// The parent of Pid, or 0 when it is gone.
inline pid_t Parent_Of(pid_t pid) {
  const std::string stat = Read_File("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The children of Pid that have ended and not been reaped.
inline int Zombie_Children(pid_t pid) {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t child = std::stoi(name);
    if (Parent_Of(child) == pid && Process_State(child) == 'Z') ++zombies;
  }
  return zombies;
}

// The NUL-separated texts of /proc/<pid>/cmdline or environ.
inline std::vector<std::string> Proc_Texts(pid_t pid, const char* file) {
  const std::string data = Read_File("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t end = data.find('\0', start);
    texts.push_back(data.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return texts;
}

}  // namespace tw::test
