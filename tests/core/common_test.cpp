/*
 * Compares the version texts, the printed banner and the build switches with fixed values, so a
 * new version or build number has to be entered here too.
 */
#include "core/common.hpp"

#include <gtest/gtest.h>

#include "core/build.hpp"
#include "core/errors.hpp"
#include "support/capture_output.hpp"

namespace tw::common {
namespace {

TEST(Common, Version_Texts) {
  EXPECT_EQ(Banner_Text(), "Version 96, build 4545");
  EXPECT_EQ(Version_Build(), "version 96, build 4545");
}

TEST(Common, Banner_Bytes) {
  // Parentheses are needed: braces would build a two-character string instead of 72 equal signs.
  const std::string rule(72, '=');
  std::string expected =
      "\n\n" + rule + "\nTidewell ticketing system, version 96, build 4545\n\n" + rule + "\n\n\n";
  EXPECT_EQ(test::Capture_Stdout([] { Print_Banner(); }), expected);
}

TEST(Common, Development_Options_Are_Off) {
  EXPECT_FALSE(build::Development_Options);
  EXPECT_TRUE(build::CSRF_Check_Enabled);
  EXPECT_FALSE(std::string_view(build::Project_Version).empty());
  try {
    build::Fixed_PIN();
  } catch (const Program_Error& e) {
    // what() returns a C string, so the characters are compared here, not the pointers.
    EXPECT_STREQ(e.what(), "Fixed PIN disabled (ERR057)");
  }
  try {
    build::Live_CSS();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Live CSS disabled (ERR058)");
  }
}

}  // namespace
}  // namespace tw::common
