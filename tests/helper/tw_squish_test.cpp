// The reference preview script shipped in helper/tw_squish, run as the
// helper runs it: four arguments, three output files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/env_guard.hpp"
#include "support/helper_stubs.hpp"
#include "support/run_program.hpp"

namespace tw {
namespace {

// The output paths are the same for each case, so a run must replace what the one before left:
// “binary” expects empty content where the first case wrote two lines.
TEST(Tw_Squish, WritesKindContentAndDateAndReadsNoNameAsAnOption) {
  testing::Temp_Dir temp;
  struct Case {
    std::string name;
    std::string bytes;
    std::string metadata_end;  // file(1)'s words for the kind vary by version
    std::string content;
  };
  // The length 3 is given because the bytes start with a zero, where a plain C string would end at
  // once. The last case shows content cut to 2000 characters while the metadata still counts 3000
  // bytes.
  const Case cases[] = {
      {"-r it's.txt", "hello\nworld\n", ", 12 bytes", "hello\nworld\n"},
      {"binary", std::string("\x00\x01\x02", 3), ", 3 bytes", ""},
      {"long.txt", std::string(3000, 'x'), ", 3000 bytes", std::string(2000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = temp.path() + "/" + c.name;
    std::ofstream(source, std::ios::binary) << c.bytes;
    const std::string out = temp.path() + "/out-";
    test::Run_Spec spec;
    spec.program = std::string(TW_SOURCE_DIR) + "/helper/tw_squish";
    spec.arguments = {source, out + "m", out + "c", out + "d"};
    spec.environment = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    const test::Run_Result run = test::Run_Program(spec);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(test::Read_File(out + "m").ends_with(c.metadata_end)) << test::Read_File(out + "m");
    EXPECT_EQ(test::Read_File(out + "c"), c.content);
    const std::string date = test::Read_File(out + "d");
    // Ten characters of date, a blank at index 10 and eight of time make 19, as in “2024-06-03
    // 09:15:00”.
    EXPECT_EQ(date.size(), 19u) << date;
    EXPECT_EQ(date[10], ' ');
  }
}

}  // namespace
}  // namespace tw
