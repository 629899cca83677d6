// The ports that the tests give their web servers (support/test_ports.hpp):
// a pair whose helper port something else holds is passed over, so that the
// server starts with its helper, and a reservation keeps other tests off both
// of its ports after it has let go of them for the server.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/env_guard.hpp"
#include "support/hall_server.hpp"
#include "support/helper_stubs.hpp"
#include "support/listing_silo.hpp"
#include "support/port_holder.hpp"
#include "support/run_program.hpp"
#include "support/test_ports.hpp"
#include "support/twdesk_process.hpp"

namespace tw {
namespace {

using test::k_helper_port_offset;

TEST(Server_Ports, APairWhoseHelperPortIsTakenIsPassedOverAndTheServerStartsWithItsHelper) {
  // A pair that is free now, whose helper port a program outside the tests
  // then listens on.
  int first = 0;
  {
    const test::Port_Reservation probe = test::Reserve_Port_Pair();
    first = probe.Port();
  }
  const test::Port_Holder outsider(first + k_helper_port_offset, INADDR_LOOPBACK);
  ASSERT_TRUE(outsider.Listening());

  test::Port_Reservation ports = test::Reserve_Ports(first, true);
  const int port = ports.Port();
  EXPECT_NE(port, first);

  test::Helper_Stubs stubs;
  stubs.Add_All();
  testing::Temp_Dir home;
  testing::Temp_Dir work;
  const test::Listing_Silo silo;
  std::ofstream(home.path() + "/.tidewell") << R"({"active_silo": "", "known_silos": []})";
  test::Twdesk_Process desk(
      test::Program_Path("twdesk"), {std::to_string(port), silo.Root()},
      test::With_Path(test::Clean_Environment(home.path(), "tester"), stubs.Path()),
      work.path() + "/twdesk.out", test::Console::Terminal, std::move(ports));
  ASSERT_TRUE(desk.Wait_For(test::k_server_ready)) << desk.Output();
  // The browser is opened through the helper, listening on port + 100.
  ASSERT_TRUE(test::Wait_Until([&] { return !stubs.Calls().empty(); })) << desk.Output();
  EXPECT_EQ(stubs.Calls().at(0).program, "xdg-open");
  EXPECT_EQ(desk.Output().find("(ERR820)"), std::string::npos) << desk.Output();
  desk.Keys("q");
  EXPECT_EQ(desk.Finish(), 0) << desk.Output();
}

TEST(Server_Ports, AReservationKeepsOtherTestsOffBothPortsWhileItsServerRuns) {
  test::Port_Reservation pair = test::Reserve_Port_Pair();
  pair.Release_For_Server();
  for (const int port : {pair.Port(), pair.Port() + k_helper_port_offset}) {
    SCOPED_TRACE(port);
    EXPECT_NE(test::Reserve_Ports(port, false).Port(), port);
  }
}

// The browser tests' support (tests/browser/support/ports.mjs, under node)
// takes the same claims, so browser tests and these never share a port.
TEST(Server_Ports, TheBrowserTestsSupportPassesOverThePortsReservedHere) {
  test::Port_Reservation reserved = test::Reserve_Port_Pair();
  reserved.Release_For_Server();
  test::Run_Spec spec;
  spec.program = TW_NODE_PROGRAM;
  spec.arguments = {"--input-type=module", "-e",
                    "import { reserve_ports } from '" TW_SOURCE_DIR
                    "/tests/browser/support/ports.mjs';\n"
                    "for (const first of process.argv.slice(1)) {\n"
                    "  const r = await reserve_ports({ pair: false, first: Number(first) });\n"
                    "  console.log(r.port);\n"
                    "  await r.close();\n"
                    "}\n",
                    std::to_string(reserved.Port()),
                    std::to_string(reserved.Port() + k_helper_port_offset)};
  const test::Run_Result r = test::Run_Program(spec);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::istringstream lines(r.out);
  for (const int port : {reserved.Port(), reserved.Port() + k_helper_port_offset}) {
    int taken = 0;
    lines >> taken;
    EXPECT_NE(taken, 0) << r.out;
    EXPECT_NE(taken, port);
  }
}

}  // namespace
}  // namespace tw
