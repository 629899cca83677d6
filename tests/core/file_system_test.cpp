#include "core/file_system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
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

// The opens that write into an existing file by name never follow a link
// and take only ordinary files: a link planted in a file's place (to a file
// or to nothing), a pipe or a folder is refused, and nothing outside is
// written or made.
TEST(File_System, OpensForWritingRefuseLinksAndWhatIsNoOrdinaryFile) {
  testing::Temp_Dir dir;
  const std::string outside = dir.path() + "/outside";
  const std::string victim = outside + "/victim";
  std::filesystem::create_directory(outside);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    int error;
  };
  const Case cases[] = {
      {"a link to a file",
       [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }, ELOOP},
      {"a link to no file",
       [&](const std::string& p) { std::filesystem::create_symlink(outside + "/new", p); }, ELOOP},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, EISDIR},
  };
  for (const Case& c : cases) {
    for (const bool append : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (append ? ", appended to" : ", written in place"));
      std::ofstream(victim, std::ios::trunc) << "the user's own\n";
      const std::string path = dir.path() + "/planted";
      std::filesystem::remove_all(path);
      c.plant(path);
      errno = 0;
      const int fd = append ? Open_Append(path.c_str(), 0644) : Open_Write(path.c_str(), 0644);
      EXPECT_EQ(fd, -1);
      if (fd >= 0) ::close(fd);
      const int error = errno;
      // A pipe without a reader fails its open for writing without waiting.
      EXPECT_TRUE(error == c.error || (c.error == EISDIR && error == EINVAL) ||
                  (c.error == EINVAL && error == ENXIO))
          << error << " " << std::strerror(error);
      std::ifstream in(victim);
      std::string kept;
      std::getline(in, kept);
      EXPECT_EQ(kept, "the user's own");
      EXPECT_FALSE(std::filesystem::exists(outside + "/new"));
    }
  }
  // An ordinary file is opened, and blocks as ever.
  const std::string plain = dir.path() + "/plain";
  const int fd = Open_Append(plain.c_str(), 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

// A file made with its first bytes is never seen under its name without
// them: a reader woken by its appearance finds them every time. A name
// that exists fails as the exclusive creation does, and no temporary file
// is left either way.
TEST(File_System, AFileMadeHoldingItsBytesAppearsWithThem) {
  testing::Temp_Dir dir;
  const std::string path = dir.path() + "/lock";
  const std::string line = "holder 1234\n";
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  std::atomic<bool> done{false};
  int seen = 0;
  int empty = 0;
  std::thread reader([&] {
    char events[4096];
    while (!done) {
      pollfd one{watch, POLLIN, 0};
      if (::poll(&one, 1, 50) <= 0) continue;
      if (::read(watch, events, sizeof events) <= 0) continue;
      std::ifstream in(path);
      if (!in) continue;
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++seen;
      if (got != line) ++empty;
    }
  });
  for (int i = 0; i < 500; ++i) {
    const int fd = Create_Exclusive_Holding(path.c_str(), 0644, line);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::unlink(path.c_str());
  }
  done = true;
  reader.join();
  ::close(watch);
  EXPECT_GT(seen, 0);
  EXPECT_EQ(empty, 0) << "of " << seen;

  std::ofstream(path) << "taken\n";
  errno = 0;
  EXPECT_EQ(Create_Exclusive_Holding(path.c_str(), 0644, line), -1);
  EXPECT_EQ(errno, EEXIST);
  std::ifstream in(path);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "taken");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace tw::file_system
