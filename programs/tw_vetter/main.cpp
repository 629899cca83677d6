// tw_vetter: checks one silo configuration file (config.json) with the same
// reader that every program uses when it loads a silo, and reports either
// "No errors reported." or the first error as "Got exception, <kind>:
// <message>". Only the first argument is used. Exit status 1 after an error,
// else 0. Needs no silo, context or lock, and writes no file.
#include <exception>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"
#include "core/silo_config.hpp"
#include "core/startup.hpp"
#include "silo/config_reader.hpp"

int main(int argc, char** argv) {
  using namespace tw;
  int status = 0;
  try {
    startup::Initialise_Program();
    Silo_Config config;
    if (argc < 2) throw Constraint_Error("No configuration file given (ERR781)");
    silo_meta::Parse_Config(argv[1], config);
    rewrite::Put_Line("No errors reported.");
  } catch (...) {
    rewrite::Put_Line("Got exception, " + misc::Exception_Text(std::current_exception()));
    status = 1;
  }
  rewrite::Flush();
  return status;
}
