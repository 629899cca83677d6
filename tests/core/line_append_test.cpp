#include "core/line_append.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "support/failing_file_system.hpp"

namespace tw::line_append {
namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Tail_Rule cut_unless_whole(std::string_view tail) {
  return tail.starts_with("{") && tail.ends_with("}") ? Tail_Rule::END_IT : Tail_Rule::CUT_IT;
}

// What a file holds after an append, by what it held (nothing: missing)
// and by whether it has a second name; the second name keeps its bytes.
TEST(Line_Append, ACutTailIsEndedOrCutAndASecondNameKeepsItsBytes) {
  struct Case {
    const char* Name;
    std::optional<std::string> Before;
    std::string After;  // of appending "{new}\n" with cut_unless_whole
  };
  const std::string long_cut(200 * 1024, 'x');  // past the backward search's chunk
  const std::vector<Case> cases = {
      {"a missing file", std::nullopt, "{new}\n"},
      {"an empty file", "", "{new}\n"},
      {"whole lines", "{a}\n{b}\n", "{a}\n{b}\n{new}\n"},
      {"a cut line", "{a}\n{b\"tim", "{a}\n{new}\n"},
      {"a whole line without its line feed", "{a}\n{b}", "{a}\n{b}\n{new}\n"},
      {"nothing but a cut line", "{b\"t", "{new}\n"},
      {"a long cut line", "{a}\n" + long_cut, "{a}\n{new}\n"},
  };
  for (const bool linked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (linked ? ", with a second name" : ""));
      testing::Temp_Dir dir;
      const std::string path = dir.path() + "/history.json";
      const std::string other = dir.path() + "/snapshot.json";
      if (c.Before) write(path, *c.Before);
      if (linked && c.Before) {
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
      }
      const File_Stamp after = Append_Lines(path, "{new}\n", {cut_unless_whole, false});
      EXPECT_EQ(read(path), c.After);
      EXPECT_EQ(after, Stamp_Of(path));
      if (linked && c.Before) {
        EXPECT_EQ(read(other), *c.Before);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
      }
      // Nothing is left beside it.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                linked && c.Before ? 2 : 1);
    }
  }
}

// Without a judge a cut line stays, as a line of its own.
TEST(Line_Append, WithoutAJudgeACutLineIsEnded) {
  testing::Temp_Dir dir;
  const std::string path = dir.path() + "/cachepending";
  write(path, "0001\n00");
  Append_Lines(path, "0003\n", {{}, true});
  EXPECT_EQ(read(path), "0001\n00\n0003\n");
}

// A link or a pipe in the file's place is refused (the pipe by its open,
// which finds no reader), nothing written through it; a file of two names whose new content cannot
// be put in place keeps its content under both, and nothing is left beside it.
TEST(Line_Append, WhatCannotBeAppendedLeavesEveryFileAsItWas) {
  testing::Temp_Dir dir;
  const std::string target = dir.path() + "/target";
  write(target, "kept\n");
  const std::string link = dir.path() + "/link";
  fs::create_symlink(target, link);
  const std::string pipe = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_THROW(Append_Lines(link, "x\n"), Refused);
  for (const std::string* refused : {&link, &pipe}) {
    SCOPED_TRACE(*refused);
    EXPECT_THROW(Append_Lines(*refused, "x\n"), Use_Error);
  }
  EXPECT_EQ(read(target), "kept\n");

  const std::string path = dir.path() + "/history.json";
  const std::string other = dir.path() + "/snapshot.json";
  write(path, "{a}\n");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  {
    test::Failing_File_System failing(dir.path());
    failing.Fail(1, EIO, file_system::Call_Kind::RENAME);
    EXPECT_THROW(Append_Lines(path, "{new}\n"), Use_Error);
  }
  EXPECT_EQ(read(path), "{a}\n");
  EXPECT_EQ(read(other), "{a}\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

}  // namespace
}  // namespace tw::line_append
