// A stand-in web server for the tests of the helper spawner:
//   spawner_worker MODE PORT STOP_FILE [URL]
// MODE start: Start_Spawner(PORT);
//      twice: Start_Spawner(PORT) twice (the second must fail);
//      send:  Start_Spawner(PORT), then Rivazu_Send of OPEN_WEB_BROWSER URL.
// It prints "helper <pid>", "key <key>" and "port <port>" for the started
// helper, "error <text>" for a failure, then waits until STOP_FILE exists
// (60 s at most) and returns from main, so that the spawner's finalisation
// kills the helper. Status 2 when no helper was started.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/misc.hpp"
#include "core/startup.hpp"
#include "web/server/rivazu_send.hpp"
#include "web/server/spawner.hpp"

namespace {

using namespace tw;

void Report_Failure() {
  std::cout << "error " << misc::Exception_Text(std::current_exception()) << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const std::filesystem::path stop_file = argv[3];
  startup::Initialise_Program();
  try {
    spawner::Start_Spawner(port);
  } catch (...) {
    Report_Failure();
    return 2;
  }
  const auto address = spawner::Helper_Address();
  std::cout << "helper " << spawner::Helper_Process_ID() << "\nkey " << address.Key << "\nport "
            << address.Port << std::endl;
  try {
    if (mode == "twice") spawner::Start_Spawner(port);
    if (mode == "send") {
      rivazu_comms::Rivazu_Message message;
      message.Kind = rivazu_comms::Rivazu_Command::OPEN_WEB_BROWSER;
      message.URL = argc > 4 ? argv[4] : "";
      rivazu_send::Rivazu_Send(message);
      std::cout << "sent" << std::endl;
    }
  } catch (...) {
    Report_Failure();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(stop_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
