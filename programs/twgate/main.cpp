// twgate: creates the authentication database authn.db in the current
// directory and adds, deletes and lists its users. Exit status 0 after every
// normal run (the usage text included) and 1 after a failure, whose message
// goes to standard error.
#include <exception>
#include <string>
#include <vector>

#include "authn/authn_create.hpp"
#include "authn/authn_db.hpp"
#include "authn/turnstile.hpp"
#include "core/common.hpp"
#include "core/rewrite.hpp"
#include "core/startup.hpp"
#include "core/string_types.hpp"

namespace {

using namespace tw;

void Print_Usage() {
  static constexpr const char* k_lines[] = {
      "TWGate — authentication database utility",
      "",
      "Operates on authn.db in the current directory",
      "",
      "Usage:",
      "  createdb                   — create a new, empty authn.db file",
      "  adduser (name) (password)  — add new user with given password",
      "  deluser (name)             — delete user (name) from authn.db",
      "  listusers                  — list the users",
      "Any other usage shows this help",
  };
  for (const char* line : k_lines) rewrite::Put_Line(line);
}

void Run(const std::vector<std::string>& words) {
  rewrite::Flush();
  if (words.size() == 1 && words[0] == "createdb") {
    authn_create::Create_Database(authn_db::File_Name);
  } else if (words.size() == 3 && words[0] == "adduser") {
    turnstile::Start_Turnstile();
    turnstile::Setup_In_Current_Directory();
    turnstile::Add_User(words[1], words[2]);
  } else if (words.size() == 2 && words[0] == "deluser") {
    turnstile::Start_Turnstile();
    turnstile::Setup_In_Current_Directory();
    turnstile::Del_User(words[1]);
  } else if (words.size() == 1 && words[0] == "listusers") {
    turnstile::Start_Turnstile();
    turnstile::Setup_In_Current_Directory();
    UBS_Vectors users;
    turnstile::List_Users(users);
    for (const UBS& user : users) rewrite::Put_Line(user);
  } else {
    Print_Usage();
  }
  turnstile::Stop_Turnstile();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    startup::Initialise_Program();
    common::Print_Banner();
    Run(std::vector<std::string>(argv + 1, argv + argc));
    rewrite::Flush();
    return 0;
  } catch (const std::exception& e) {
    try {
      turnstile::Stop_Turnstile();
    } catch (...) {
      // The failure that ends the run is the one to report.
    }
    rewrite::Flush();
    rewrite::Put_Line_Error(e.what());
    return 1;
  }
}
