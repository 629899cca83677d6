/*
 * Exercises the two environment variables that override the user configuration file and the
 * temporary directory. The fixture starts with both unset, and the tests then set usable, unusable
 * and empty values. Each state is tried through the probing calls, which take a raise flag, the
 * accessors, which return the value or throw, and Validate_Overrides, which covers both variables.
 */
#include "core/platform_env_override.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/env_guard.hpp"
#include "core/errors.hpp"

namespace tw {
namespace {

using namespace platform_env_override;
using testing::Env_Guard;

// UTF-8 bytes of the curly quotation marks that surround values in the messages.
const std::string k_lq = "\xE2\x80\x9C", k_rq = "\xE2\x80\x9D";

// A temporary directory holding an ordinary file "file" and a directory "dir".
struct Env_Override : ::testing::Test {
  // Must stay the first member, because the paths below are initialised from it in declaration
  // order.
  testing::Temp_Dir tmp;
  std::string file = tmp.path() + "/file", dir = tmp.path() + "/dir",
              missing = tmp.path() + "/missing";
  Env_Guard user_config{"TW_USERCONFIG", std::nullopt};
  Env_Guard temp_dir{"TW_TEMPDIR", std::nullopt};
  void SetUp() override {
    std::ofstream(file) << "{}";
    std::filesystem::create_directory(dir);
  }
};

// Turns the outcome into text, so a call that throws nothing shows up as a plain mismatch.
// Exceptions of unrelated types pass through and fail the test.
template <typename Call>
std::string program_error_of(Call call) {
  try {
    call();
  } catch (const Program_Error& e) {
    return e.what();
  }
  return "(no Program_Error)";
}

TEST_F(Env_Override, Unset_Variables_Pass) {
  // An unset variable is no error for the probes, whatever the raise flag says; only the accessors
  // below insist on a value.
  for (bool raise : {false, true}) {
    EXPECT_FALSE(Check_User_Config_Override(raise));
    EXPECT_FALSE(Has_Temp_Dir_Override(raise));
  }
  EXPECT_NO_THROW(Validate_Overrides());
  EXPECT_EQ(program_error_of([] { User_Config_Override(); }),
            "Problem with TW_USERCONFIG (not defined?) (ERR334)");
  EXPECT_EQ(program_error_of([] { Temp_Dir_Override(); }),
            "Problem with TW_TEMPDIR (not defined?) (ERR335)");
}

TEST_F(Env_Override, Usable_Values_Are_Taken_As_Set) {
  user_config.Set(file);
  // The trailing slash has to come back unchanged, as the value is not normalised.
  temp_dir.Set(dir + "/");
  EXPECT_EQ(Check_User_Config_Override(true), file);
  EXPECT_EQ(User_Config_Override(), file);
  EXPECT_EQ(Temp_Dir_Override(), dir + "/");
  EXPECT_TRUE(Has_Temp_Dir_Override(false));
  EXPECT_NO_THROW(Validate_Overrides());
  // The blank is not trimmed, so this names a different, relative path that does not exist.
  user_config.Set(" " + file);
  EXPECT_FALSE(Has_User_Config_Override(false));
}

TEST_F(Env_Override, Unusable_Values_Stop_The_Start) {
  struct Case {
    const char* var;
    std::string value, message;
  } cases[] = {
      {"TW_USERCONFIG", missing,
       "Environment variable TW_USERCONFIG=" + k_lq + missing + k_rq +
           " points to something does not exist! (ERR331)"},
      {"TW_USERCONFIG", dir,
       "Environment variable TW_USERCONFIG=" + k_lq + dir + k_rq +
           " points to something that isn't an ordinary file! (ERR330)"},
      {"TW_USERCONFIG", "/dev/null",
       "Environment variable TW_USERCONFIG=" + k_lq + "/dev/null" + k_rq +
           " points to something that isn't an ordinary file! (ERR330)"},
      {"TW_TEMPDIR", missing,
       "Environment variable TW_TEMPDIR=" + k_lq + missing + k_rq +
           " points to something does not exist! (ERR333)"},
      {"TW_TEMPDIR", file,
       "Environment variable TW_TEMPDIR=" + k_lq + file + k_rq +
           " points to something that isn't a directory! (ERR332)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Lives for one row only. Validate_Overrides looks at both variables, so later rows rely on
    // this setting being undone.
    Env_Guard guard(c.var, c.value);
    EXPECT_EQ(program_error_of([] { Validate_Overrides(); }), c.message);
    bool user = std::string(c.var) == "TW_USERCONFIG";
    // The accessor must fail with the same message as the validation at start.
    EXPECT_EQ(program_error_of([&] { user ? User_Config_Override() : Temp_Dir_Override(); }),
              c.message);
    // With raise false the same unusable value is reported as false instead of by an exception.
    EXPECT_FALSE(user ? Has_User_Config_Override(false) : Has_Temp_Dir_Override(false));
  }
}

TEST_F(Env_Override, Empty_Value_Is_A_Name_Error_Even_When_Probing) {
  // Empty differs from unset: the variable exists, but its value cannot be a path, so even a probe
  // with raise false throws.
  temp_dir.Set("");
  EXPECT_THROW(Has_Temp_Dir_Override(false), Name_Error);
  EXPECT_THROW(Validate_Overrides(), Name_Error);
  // Unset again so that the next failure can come only from TW_USERCONFIG.
  temp_dir.Set(std::nullopt);
  user_config.Set("");
  EXPECT_THROW(Check_User_Config_Override(false), Name_Error);
}

}  // namespace
}  // namespace tw
