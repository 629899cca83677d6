/*
 * Tests what the platform layer derives from its surroundings: the configuration path, the user
 * name, the prefix for temporary files, kinds of file system objects, and host and process
 * identity. The fixture pins the four environment variables involved, and the tests change them
 * step by step, so the order of statements within a test matters.
 */
#include "core/platform.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/env_guard.hpp"
#include "core/errors.hpp"

namespace tw {
namespace {

using namespace platform;
using testing::Env_Guard;

struct Platform : ::testing::Test {
  testing::Temp_Dir tmp;
  Env_Guard user_config{"TW_USERCONFIG", std::nullopt};
  Env_Guard temp_dir{"TW_TEMPDIR", std::nullopt};
  Env_Guard home{"HOME", "/home/alice"};
  Env_Guard user{"USER", "alice"};
};

TEST_F(Platform, User_Config_Path) {
  EXPECT_EQ(User_Config_Path(), "/home/alice/.tidewell");
  home.Set("/home/alice/");
  EXPECT_EQ(User_Config_Path(), "/home/alice/.tidewell");

  std::string file = tmp.path() + "/my config";
  std::ofstream(file) << "{}";
  user_config.Set(file);
  EXPECT_EQ(User_Config_Path(), file);
  // A usable override is enough on its own, so a missing HOME does no harm here.
  home.Set(std::nullopt);
  EXPECT_EQ(User_Config_Path(), file);

  // An override that stops being usable falls back to HOME quietly.
  std::filesystem::remove(file);
  home.Set("/h");
  EXPECT_EQ(User_Config_Path(), "/h/.tidewell");
  // A directory is not an ordinary file, so this override is passed over like the removed one.
  user_config.Set(tmp.path());
  EXPECT_EQ(User_Config_Path(), "/h/.tidewell");

  // The override is still unusable, so without HOME no source for the path remains.
  home.Set(std::nullopt);
  try {
    User_Config_Path();
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "No HOME environment variable! (ERR001)");
  }
}

TEST_F(Platform, User_Name) {
  // Outer blanks are dropped and the inner run of blanks and a tab becomes one space.
  user.Set("  Big \t Al ");
  EXPECT_EQ(User_Name().str(), "Big Al");
  // Nothing is left after trimming, which is an error just as an unset variable is.
  user.Set("   ");
  EXPECT_THROW(User_Name(), Program_Error);
  user.Set(std::nullopt);
  try {
    User_Name();
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "No USER environment variable! (ERR002)");
  }
}

TEST_F(Platform, Temp_Prefix) {
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(Temp_Prefix(), "/tmp/tidewell-alice-" + pid + "-");
  // The trailing slash must not be doubled in the prefix.
  temp_dir.Set(tmp.path() + "/");
  EXPECT_EQ(Temp_Prefix(), tmp.path() + "/tidewell-alice-" + pid + "-");
  temp_dir.Set(tmp.path() + "/gone");  // unusable: falls back to /tmp
  EXPECT_EQ(Temp_Prefix(), "/tmp/tidewell-alice-" + pid + "-");
  // A user name cannot lead the prefix out of the temporary directory.
  user.Set("../../etc");
  EXPECT_THROW(Temp_Prefix(), Name_Error);
  user.Set(std::nullopt);
  EXPECT_THROW(Temp_Prefix(), Program_Error);
}

TEST_F(Platform, Kind_Of_And_Process) {
  std::string file = tmp.path() + "/f";
  std::ofstream(file) << "x";
  EXPECT_EQ(Kind_Of(file), Object_Kind::ORDINARY_FILE);
  EXPECT_EQ(Kind_Of(tmp.path()), Object_Kind::DIRECTORY);
  EXPECT_EQ(Kind_Of("/dev/null"), Object_Kind::SPECIAL_FILE);
  EXPECT_EQ(Kind_Of(tmp.path() + "/none"), Object_Kind::MISSING);
  // Looking below an ordinary file fails with ENOTDIR rather than ENOENT, and still has to count
  // as missing.
  EXPECT_EQ(Kind_Of(file + "/below"), Object_Kind::MISSING);
  EXPECT_THROW(Kind_Of(""), Name_Error);

  // Zeroed, with the last byte held back, so the name stays terminated even if gethostname cuts it
  // short.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(Host_Name(), name);
  EXPECT_FALSE(Host_Name().empty());
  EXPECT_EQ(Process_ID(), static_cast<long>(::getpid()));
}

}  // namespace
}  // namespace tw
