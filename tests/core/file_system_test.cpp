#include "core/file_system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "support/failing_file_system.hpp"

namespace tw::file_system {
namespace {

using test::Failing_File_System;

std::vector<std::string> kinds(const std::vector<Failing_File_System::Call>& calls) {
  std::vector<std::string> texts;
  for (const auto& c : calls) {
    texts.emplace_back(Call_Kind_Texts[static_cast<int>(c.Kind)]);
    if (c.Failed) texts.back() += "!";
  }
  return texts;
}

// Replacements nest: the newest takes each call first and passes on the
// ones it does not fail to the one before it; the real system is back when
// the last goes.
TEST(File_System, ReplacementsNestAndTheRealSystemComesBack) {
  testing::Temp_Dir dir;
  const std::string a = dir.path() + "/a";
  const std::string b = dir.path() + "/b";
  {
    Failing_File_System outer(dir.path());
    {
      Failing_File_System inner(dir.path());
      inner.Fail(1, EIO, Call_Kind::RENAME);
      EXPECT_EQ(&Current(), &inner);
      EXPECT_EQ(Mkdir(a.c_str(), 0755), 0);
      EXPECT_EQ(Rename(a.c_str(), b.c_str()), -1);
      EXPECT_EQ(errno, EIO);
      EXPECT_EQ(Rename(a.c_str(), b.c_str()), 0);  // only the one call fails
      EXPECT_EQ(kinds(inner.Calls()), (std::vector<std::string>{"mkdir", "rename!", "rename"}));
    }
    EXPECT_EQ(Unlink((dir.path() + "/missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Unlink("/outside/the/folder"), -1);  // not counted
    EXPECT_EQ(kinds(outer.Calls()), (std::vector<std::string>{"mkdir", "rename", "unlink"}));
  }
  EXPECT_EQ(&Current(), &Real());
  EXPECT_TRUE(std::filesystem::is_directory(b));
}

TEST(File_System, WritesAreCountedOnTheFileTheirDescriptorWasOpenedOn) {
  testing::Temp_Dir dir;
  const std::string path = dir.path() + "/f";
  Failing_File_System failing(dir.path());
  failing.Fail(2, ENOSPC, Call_Kind::WRITE);
  const int fd = Create_Exclusive(path.c_str(), 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Write(fd, "abcd", 4), 4);
  EXPECT_EQ(Write(fd, "efgh", 4), -1);  // half of it written, as a full disk leaves it
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(Fsync(fd), 0);
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(path), 6u);
  const auto calls = failing.Calls();
  EXPECT_EQ(kinds(calls), (std::vector<std::string>{"create", "write", "write!", "fsync"}));
  for (const auto& c : calls) EXPECT_EQ(c.Path, path);
}

}  // namespace
}  // namespace tw::file_system
