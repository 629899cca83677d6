/*
 * Checks how the helper reads its settings from the command line and the environment. The port
 * parser is tried alone on a table of texts, then whole argument lists go through Read_Settings.
 * That call uses up the key variable, so a test that reads more than once has to set the key again
 * before the next read.
 */
#include "helper/helper_args.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"

namespace tw::helper_args {
namespace {

using namespace std::chrono_literals;

TEST(Helper_Args, PortsAreWholeNumbersWithBlanksAroundIgnored) {
  struct Case {
    std::string text;
    int port;  // -1: refused
  };
  // Only spaces around the number are dropped; a tab, a sign or a blank inside is refused. A
  // leading zero does not make the number octal, as “065535” gives 65535.
  const std::vector<Case> cases = {
      {"7146", 7146},   {" 7146", 7146},     {"  7146  ", 7146}, {"0", 0},
      {"65535", 65535}, {"065535", 65535},   {"65536", -1},      {"", -1},
      {" ", -1},        {"-1", -1},          {"+80", -1},        {"71 46", -1},
      {"7146x", -1},    {"99999999999", -1}, {"\t7146", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("“" + c.text + "”");
    if (c.port >= 0) {
      EXPECT_EQ(Parse_Port(c.text), c.port);
      continue;
    }
    try {
      Parse_Port(c.text);
      ADD_FAILURE() << "no failure";
    } catch (const Constraint_Error& e) {
      EXPECT_EQ(e.what(), "Invalid port “" + c.text +
                              "”: it must be a whole number from 0 to 65535 (ERR817)");
    }
  }
}

class Read_Settings_Test : public ::testing::Test {
 protected:
  // Puts a program name in front, since the arguments proper start at index 1: Read({"7146"})
  // passes a count of 2.
  Helper_Settings Read(std::vector<const char*> args) {
    args.insert(args.begin(), "twdesk_imp");
    return Read_Settings(static_cast<int>(args.size()), args.data());
  }
  // Both variables start out unset, so values in the environment of the test run cannot leak in.
  testing::Env_Guard key_{Key_Variable, std::nullopt};
  testing::Env_Guard limit_{Time_Limit_Variable, std::nullopt};
};

TEST_F(Read_Settings_Test, KeyComesFromTheEnvironmentWhichThenLosesIt) {
  key_.Set("123456789012");
  const Helper_Settings settings = Read({" 7146"});
  EXPECT_EQ(settings.Port, 7146);
  EXPECT_EQ(settings.Key, "123456789012");
  EXPECT_EQ(::getenv(Key_Variable), nullptr);
  EXPECT_EQ(settings.Limits.Zip, std::chrono::milliseconds(10min));
  EXPECT_EQ(settings.Limits.Squish, std::chrono::milliseconds(50s));
}

TEST_F(Read_Settings_Test, KeyGivenAsArgumentWinsAndTheVariableStillGoes) {
  key_.Set("from-environment");
  // Both sources are filled with different texts, so the result shows which one was used.
  EXPECT_EQ(Read({"7146", "by-hand"}).Key, "by-hand");
  EXPECT_EQ(::getenv(Key_Variable), nullptr);
}

TEST_F(Read_Settings_Test, MissingArgumentsOrKeyAreRefused) {
  EXPECT_THROW(Read({}), Constraint_Error);
  for (const char* value : std::vector<const char*>{"", nullptr}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    if (value != nullptr) key_.Set(value);
    try {
      Read({"7146"});
      ADD_FAILURE() << "no failure";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(),
                   "No helper key: give it as the second argument or in TW_HELPER_KEY (ERR818)");
    }
  }
  EXPECT_THROW(Read({"7146", ""}), Program_Error);
}

TEST_F(Read_Settings_Test, TimeLimitVariableOnlyLowersTheLimits) {
  key_.Set("k");
  limit_.Set("2");
  EXPECT_EQ(Read({"1"}).Limits.Squish, std::chrono::milliseconds(2s));
  key_.Set("k");
  // 100 s lies between the two defaults, 50 s and 10 min, so Squish stays and Zip drops to 100 s.
  limit_.Set("100");
  const Time_Limits limits = Read({"1"}).Limits;
  EXPECT_EQ(limits.Squish, std::chrono::milliseconds(50s));
  EXPECT_EQ(limits.Zip, std::chrono::milliseconds(100s));
  // The key is set on each pass so that its absence cannot be what makes the read fail.
  for (const char* bad : {"0", "-3", "x", ""}) {
    SCOPED_TRACE(bad);
    key_.Set("k");
    limit_.Set(bad);
    EXPECT_THROW(Read({"1"}), Constraint_Error);
  }
}

}  // namespace
}  // namespace tw::helper_args
