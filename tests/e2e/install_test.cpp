// The install of the build (cmake --install BUILD --prefix DIR): the seven
// programs and tw_squish in DIR/bin, and an installed twdesk that starts the
// twdesk_imp beside it, with none on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/env_guard.hpp"
#include "support/hall_server.hpp"
#include "support/helper_stubs.hpp"
#include "support/listing_silo.hpp"
#include "support/run_program.hpp"
#include "support/test_ports.hpp"
#include "support/twdesk_process.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(Install, PutsTheProgramsAndTwSquishInOneBinFolderWhereTheServersFindTheirHelper) {
  testing::Temp_Dir prefix;
  test::Run_Spec spec;
  spec.program = TW_CMAKE_PROGRAM;
  spec.arguments = {"--install", fs::path(test::Program_Path("")).lexically_normal().string(),
                    "--prefix", prefix.path()};
  spec.time_limit_seconds = 120;
  const test::Run_Result installed = test::Run_Program(spec);
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;

  const std::string bin = prefix.path() + "/bin";
  for (const char* name : {"tidewell", "twwarden", "twdesk", "twhall", "twgate", "tw_vetter",
                           "twdesk_imp", "tw_squish"}) {
    SCOPED_TRACE(name);
    const std::string path = bin + "/" + name;
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(::access(path.c_str(), X_OK), 0);
  }

  // The installed twdesk with only the stub desktop programs on PATH: it
  // serves and opens the browser through its helper.
  test::Helper_Stubs stubs;
  stubs.Add_All();
  testing::Temp_Dir home;
  const test::Listing_Silo silo;
  std::ofstream(home.path() + "/.tidewell") << R"({"active_silo": "", "known_silos": []})";
  test::Port_Reservation ports = test::Reserve_Port_Pair();
  const std::string port = std::to_string(ports.Port());
  test::Twdesk_Process desk(
      bin + "/twdesk", {port, silo.Root()},
      test::With_Path(test::Clean_Environment(home.path(), "tester"), stubs.Path()),
      home.path() + "/twdesk.out", test::Console::Terminal, std::move(ports));
  ASSERT_TRUE(desk.Wait_For(test::k_server_ready)) << desk.Output();
  ASSERT_TRUE(test::Wait_Until([&] { return !stubs.Calls().empty(); })) << desk.Output();
  EXPECT_EQ(stubs.Calls().at(0).program, "xdg-open");
  desk.Keys("q");
  EXPECT_EQ(desk.Finish(), 0) << desk.Output();
}

}  // namespace
}  // namespace tw
