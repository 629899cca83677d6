/*
 * Checks two building blocks for starting other programs: turning a file name into an operand that
 * cannot be taken for an option, and finding a program by walking PATH.
 */
#include "helper/rivazu_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "helper/child_processes.hpp"

namespace tw {
namespace {

TEST(Rivazu_Actions, ZipOperandsCannotPassForOptions) {
  struct Case {
    std::string name;
    std::string operand;
  };
  // Only a dash at the very start earns the “./” prefix. Dashes further in and an empty name are
  // left alone.
  const std::vector<Case> cases = {
      {"N1", "N1"},
      {"-T", "./-T"},
      {"--help.zip", "./--help.zip"},
      {"a -b", "a -b"},
      {"/tmp/-x.zip", "/tmp/-x.zip"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rivazu_actions::Zip_Operand(c.name), c.operand);
  }
}

TEST(Child_Processes, FindOnPathTakesTheFirstExecutableFileInAnAbsoluteFolder) {
  testing::Temp_Dir temp;
  const std::string first = temp.path() + "/first";
  const std::string second = temp.path() + "/second";
  std::filesystem::create_directories(first + "/prog");  // a folder is no program
  std::filesystem::create_directory(second);
  std::ofstream(first + "/plain") << "";  // not executable
  // The second folder holds a runnable file for both names, so a hit there proves that the folder
  // and the plain file in the first were passed over.
  for (const std::string& path : {second + "/prog", second + "/plain"}) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }
  // The double colon makes an empty element, which like “relative” is no absolute folder.
  testing::Env_Guard path("PATH", "relative:" + first + "::" + second);
  EXPECT_EQ(child_processes::Find_On_Path("prog"), second + "/prog");
  EXPECT_EQ(child_processes::Find_On_Path("plain"), second + "/plain");
  EXPECT_EQ(child_processes::Find_On_Path("absent"), std::nullopt);
  path.Set(std::nullopt);
  EXPECT_EQ(child_processes::Find_On_Path("prog"), std::nullopt);
}

}  // namespace
}  // namespace tw
