// twhall: the multi-user web server, run behind a reverse proxy
// (web/server/handler/server_main.hpp). Exit status 0 after a normal stop,
// 1 after a failure.
#include <exception>

#include "core/startup.hpp"
#include "operations/cli_main.hpp"
#include "web/server/handler/server_main.hpp"

int main(int argc, char** argv) {
  try {
    tw::startup::Initialise_Program();
  } catch (const std::exception& e) {
    return tw::cli_main::Report_Startup_Failure(e);
  }
  return tw::server_main::Twhall_Main(argc, argv);
}
