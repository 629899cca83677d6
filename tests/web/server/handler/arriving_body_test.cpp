#include "web/server/handler/arriving_body.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/env_guard.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using arriving_body::Arriving_Body;

// A body file holds what was appended, and reads it back in pieces.
TEST(Arriving_Body, HoldsWhatArrivesAndGivesItBack) {
  testing::Temp_Dir dir;
  const auto body = Arriving_Body::Open(dir.path());
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->Append("hello ", 6));
  ASSERT_TRUE(body->Append("world", 5));
  EXPECT_EQ(body->Size(), 11u);
  std::string out;
  ASSERT_TRUE(body->Take(out, 8));
  EXPECT_EQ(out, "hello wo");
  ASSERT_TRUE(body->Take(out, 8));
  EXPECT_EQ(out, "rld");
  EXPECT_TRUE(fs::is_empty(dir.path()));  // nameless
  EXPECT_FALSE(Arriving_Body::Open(dir.path() + "/missing"));
}

// What a process killed between the fallback's two steps left goes at the
// next start: only this user's ordinary files of the fallback's name, more
// than a minute old.
TEST(Arriving_Body, LeftoversOfTheFallbackAreSweptAtStart) {
  testing::Temp_Dir dir;
  const auto make = [&](const std::string& name, std::chrono::seconds age) {
    std::ofstream(dir.path() + "/" + name) << "";
    fs::last_write_time(dir.path() + "/" + name, fs::file_time_type::clock::now() - age);
  };
  make(".tw_body_Ab12Cd", std::chrono::seconds(120));
  make(".tw_body_Ef34Gh", std::chrono::seconds(5));
  make("other.txt", std::chrono::seconds(120));
  fs::create_directory(dir.path() + "/.tw_body_folder");
  fs::create_symlink(dir.path() + "/other.txt", dir.path() + "/.tw_body_link");
  EXPECT_EQ(Arriving_Body::Sweep_Leftovers(dir.path()), 1);
  EXPECT_FALSE(fs::exists(dir.path() + "/.tw_body_Ab12Cd"));
  for (const char* kept : {".tw_body_Ef34Gh", "other.txt", ".tw_body_folder", ".tw_body_link"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() + "/" + kept))) << kept;
  }
}

}  // namespace
}  // namespace tw
