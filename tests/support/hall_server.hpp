// The built twhall for end-to-end tests: a listing silo whose meta/authn.db
// is made by the built twgate run inside meta (as an administrator does),
// stub desktop programs first on PATH, a fresh HOME, and twhall started on
// a reserved port pair (its own and its helper's) with standard input a pseudo-terminal for keys.
// Also the checks of a server's console that the tests of both web servers share.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/env_guard.hpp"
#include "support/helper_stubs.hpp"
#include "support/listing_silo.hpp"
#include "support/run_program.hpp"
#include "support/test_ports.hpp"
#include "support/twdesk_process.hpp"

namespace tw::test {

inline const std::string k_server_ready = "Server running, version 96, build 4545\n";
inline const std::string k_server_stopped = "INFO Server stopped.\n";

// The order in which Texts first appear in Output is the order given.
inline void Expect_In_Order(const std::string& output, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t found = output.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << output;
    at = found + text.size();
  }
}

// The local addresses of the sockets that listen on Port, as the kernel
// writes them in /proc/net/tcp and tcp6 ("0100007F" is 127.0.0.1,
// "00000000" every IPv4 interface).
inline std::vector<std::string> Listening_Addresses(int port) {
  std::vector<std::string> addresses;
  char hex_port[8];
  std::snprintf(hex_port, sizeof hex_port, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(Read_File(table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.substr(local.find(':') + 1) == hex_port) {
        addresses.push_back(local.substr(0, local.find(':')));
      }
    }
  }
  return addresses;
}

// What Listening_Addresses shows for a socket on every interface: the IPv6
// any-address (which takes IPv4 as well) where the machine has IPv6, else
// the IPv4 one.
inline std::string Every_Interface_Address() {
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return "00000000";
  ::close(probe);
  return "00000000000000000000000000000000";
}

// What a running server allocates with, from its mappings and the names of
// its threads: jemalloc when its library is mapped, and whether the
// background threads its configuration asks for run.
struct Server_Heap {
  bool jemalloc_mapped = false;
  bool background_threads = false;
};
inline Server_Heap Heap_Of(pid_t pid) {
  Server_Heap heap;
  const std::string proc = "/proc/" + std::to_string(pid);
  heap.jemalloc_mapped = Read_File(proc + "/maps").find("/libjemalloc.so") != std::string::npos;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "jemalloc_bg_thd") heap.background_threads = true;
  }
  return heap;
}

// Whether the build links the servers with jemalloc (TW_SERVER_ALLOCATOR).
inline constexpr bool k_servers_use_jemalloc = TW_SERVERS_USE_JEMALLOC;

// The heap a server of this build runs with.
inline void Expect_Servers_Heap(pid_t pid) {
  const Server_Heap heap = Heap_Of(pid);
  EXPECT_EQ(heap.jemalloc_mapped, k_servers_use_jemalloc);
  EXPECT_EQ(heap.background_threads, k_servers_use_jemalloc);
}

class Hall_Server {
 public:
  // A silo with two tickets, config.json members Extra (k_open_acl unless
  // given), and an authn.db without users.
  explicit Hall_Server(const std::string& extra = k_open_acl) : silo(extra) {
    stubs.Add_All();
    silo.Add(
        {"0001", "Paint the fence", Status::OPEN, {"garden"}, {}, {Event{"2024-03-01 09:00:00"}}});
    silo.Add(
        {"0002", "Fix the gate", Status::NNEW, {"garden"}, {}, {Event{"2024-03-02 09:00:00"}}});
    silo.Build_Cache();
    std::ofstream(home.path() + "/.tidewell") << R"({"active_silo": "", "known_silos": []})";
    Twgate({"createdb"});
  }

  // Runs the built twgate with Words in the silo's meta directory.
  Run_Result Twgate(const std::vector<std::string>& words) const {
    Run_Spec spec;
    spec.program = Program_Path("twgate");
    spec.arguments = words;
    spec.directory = silo.silo.Path("meta");
    spec.environment = Clean_Environment(home.path(), "admin");
    Run_Result result = Run_Program(spec);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    return result;
  }
  void Add_User(const std::string& name, const std::string& password) const {
    EXPECT_EQ(Twgate({"adduser", name, password}).err, "SQLITE_DONE\n");
  }

  // Starts twhall with Arguments (the reserved port and the silo when none
  // are given; an empty first one stands for the reserved port), Extra
  // environment entries and standard input as Console says.
  Twdesk_Process& Start(std::optional<std::vector<std::string>> given = std::nullopt,
                        const std::vector<std::string>& extra = {},
                        Console console = Console::Terminal) {
    Port_Reservation ports = Reserve_Port_Pair();
    port = ports.Port();
    stubs.Clear_Log();
    std::vector<std::string> arguments =
        given ? *given : std::vector<std::string>{std::to_string(port), silo.Root()};
    if (!arguments.empty() && arguments[0].empty()) arguments[0] = std::to_string(port);
    const std::vector<std::string> environment = Environment(extra);
    process.reset();
    process =
        std::make_unique<Twdesk_Process>(Program_Path("twhall"), arguments, environment,
                                         work.path() + "/twhall.out", console, std::move(ports));
    return *process;
  }
  // Starts twhall and waits until it serves.
  Twdesk_Process& Start_Serving(const std::vector<std::string>& extra = {}) {
    Start(std::nullopt, extra);
    EXPECT_TRUE(process->Wait_For(k_server_ready)) << process->Output();
    return *process;
  }
  // The environment twhall runs with: Extra entries added.
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    return With_Path(Clean_Environment(home.path(), "hall", extra), stubs.Path());
  }
  // Ends the running twhall by key q and gives its exit status.
  int Quit() {
    process->Keys("q");
    return process->Finish();
  }

  std::string Silo_Log() const {
    std::string all;
    if (!std::filesystem::exists(silo.Root() + "/logs")) return all;
    for (const auto& entry : std::filesystem::directory_iterator(silo.Root() + "/logs")) {
      all += Read_File(entry.path().string());
    }
    return all;
  }

  Helper_Stubs stubs;
  testing::Temp_Dir home;
  testing::Temp_Dir work;
  Listing_Silo silo;
  int port = 0;
  std::unique_ptr<Twdesk_Process> process;
};

}  // namespace tw::test
