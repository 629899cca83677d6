// The command-line quick start of README.md, run as a new user types it: the
// shell block between the markers <!-- quick-start --> and
// <!-- /quick-start --> goes to bash unchanged, in a fresh HOME with USER set,
// the built programs first on PATH, no TW_* variables and empty standard
// input. So the README cannot promise commands that fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/misc.hpp"
#include "support/cli_silo.hpp"
#include "support/run_program.hpp"

namespace tw {
namespace {

// The one fenced block between the quick-start markers of README.md, without
// its fence lines.
std::string Quick_Start_Block() {
  const std::string readme = misc::Read_Whole_File(TW_SOURCE_DIR "/README.md");
  const std::string open = "<!-- quick-start -->";
  const std::string close = "<!-- /quick-start -->";
  const std::size_t begin = readme.find(open);
  const std::size_t end = readme.find(close);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  const std::string part = readme.substr(begin + open.size(), end - begin - open.size());
  const std::size_t fence = part.find("```sh\n");
  const std::size_t last = part.rfind("\n```");
  if (fence == std::string::npos || last == std::string::npos || last < fence) return "";
  return part.substr(fence + 6, last + 1 - (fence + 6));
}

// Cuts bash's trace output (every command as "+ <command>", here on standard
// output between the commands' own lines) into one piece per command, each
// starting with its trace line.
std::vector<std::string> Per_Command(const std::string& out) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(at, end - at);
    if (line.rfind("+ ", 0) == 0 || pieces.empty()) pieces.emplace_back();
    pieces.back() += line;
    at = end;
  }
  return pieces;
}

// "<number> :: <status> :: <title>" of every ticket file of the silo.
std::vector<std::string> Ticket_Heads(const std::string& silo) {
  std::vector<std::string> heads;
  for (const auto& entry : std::filesystem::directory_iterator(silo + "/data/tickets")) {
    const auto ticket = nlohmann::json::parse(misc::Read_Whole_File(entry.path()));
    heads.push_back(ticket.at("number").get<std::string>() +
                    " :: " + ticket.at("status").get<std::string>() +
                    " :: " + ticket.at("title").get<std::string>());
  }
  return heads;
}

TEST(Quick_Start, ReadmeCommandsWorkAsWrittenInAFreshHome) {
  const std::string block = Quick_Start_Block();
  ASSERT_NE(block, "") << "README.md has no ```sh block between the quick-start markers";

  test::Fast_Temp_Dir home;
  test::Run_Spec spec;
  spec.program = "/bin/bash";
  // -e stops at the first command that fails, -x names each command.
  spec.arguments = {"-e", "-x", "-c", block};
  spec.directory = home.path();
  spec.environment = test::Clean_Environment(home.path(), "alice", {"BASH_XTRACEFD=1"});
  // No start-up file of the caller's; the built programs first on PATH.
  std::erase_if(spec.environment, [](const std::string& v) {
    return v.rfind("BASH_ENV=", 0) == 0 || v.rfind("PATH=", 0) == 0;
  });
  const char* path = ::getenv("PATH");
  spec.environment.push_back("PATH=" + test::Program_Path("") + ":" +
                             (path != nullptr ? path : "/usr/bin:/bin"));
  spec.time_limit_seconds = 120;
  const test::Run_Result r = test::Run_Program(spec);
  const std::string all = "--- output:\n" + r.out + "--- errors:\n" + r.err;

  ASSERT_EQ(r.exit_status, 0) << all;
  // Failures that end with status 0: an ERROR message (in its box), a
  // warning; and the texts of the ones that do not.
  for (const char* bad : {test::k_box_line, "ERROR", "WARN", "permission denied",
                          "Stopping with exception", "Got exception"}) {
    EXPECT_EQ(all.find(bad), std::string::npos) << "\"" << bad << "\" in\n" << all;
  }

  const auto user_config = nlohmann::json::parse(misc::Read_Whole_File(home.path() + "/.tidewell"));
  const std::string silo = user_config.at("active_silo").get<std::string>();
  const std::vector<std::string> heads = Ticket_Heads(silo);
  ASSERT_FALSE(heads.empty()) << all;
  // One command (the listing) shows every ticket that the quick start made.
  bool listed = false;
  for (const std::string& piece : Per_Command(r.out)) {
    bool all_there = true;
    for (const std::string& head : heads) {
      if (piece.find("\n" + head + "\n") == std::string::npos) all_there = false;
    }
    listed = listed || all_there;
  }
  EXPECT_TRUE(listed) << "no command lists every ticket in\n" << all;
}

}  // namespace
}  // namespace tw
