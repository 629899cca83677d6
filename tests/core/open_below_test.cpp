/*
 * Builds a small directory tree holding a regular file, links and a pipe, then passes paths in it
 * to Open_Read and compares the descriptor, the content or errno with a table. The folder check
 * and the helpers that classify an errno value are tried on the same tree afterwards.
 */
#include "core/open_below.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/env_guard.hpp"

namespace tw::open_below {
namespace {

namespace fs = std::filesystem;

// A silo-like tree with links planted at each level: a file, a folder
// between, and the folder itself; nothing below Root is reached through
// one, while Root itself may be a link.
TEST(Open_Below, NoLinkBelowTheRootIsFollowed) {
  testing::Temp_Dir dir;
  const std::string root = dir.path() + "/silo";
  const std::string outside = dir.path() + "/outside";
  fs::create_directories(root + "/data/attachments/0001");
  fs::create_directories(outside);
  std::ofstream(root + "/data/attachments/0001/a.txt") << "mine";
  std::ofstream(outside + "/a.txt") << "secret";
  fs::create_symlink(outside + "/a.txt", root + "/data/attachments/0001/link.txt");
  fs::create_directory_symlink(outside, root + "/data/attachments/0002");
  fs::create_directory_symlink(root, dir.path() + "/silo_link");
  ::mkfifo((root + "/data/attachments/0001/pipe").c_str(), 0600);
  // The root may itself be a link, as silo_link shows, but a link as the last part gives ELOOP and
  // one used as a folder on the way gives ENOTDIR. A path with ".." is refused with EINVAL even
  // though it leads back to a.txt.
  struct Case {
    std::string root;
    std::string path;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {root, root + "/data/attachments/0001/a.txt", 0},
      {dir.path() + "/silo_link", dir.path() + "/silo_link/data/attachments/0001/a.txt", 0},
      {root, root + "/data/attachments/0001/link.txt", ELOOP},
      {root, root + "/data/attachments/0002/a.txt", ENOTDIR},
      {root, root + "/data/attachments/0001/pipe", EINVAL},
      {root, root + "/data/attachments/0001/../0001/a.txt", EINVAL},
      {root, root + "/data/attachments/0001/missing", ENOENT},
      {"", root + "/data/attachments/0001/link.txt", ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared so that a value left by the previous row cannot satisfy the comparison below.
    errno = 0;
    const int fd = Open_Read(c.root, c.path);
    if (c.error == 0) {
      ASSERT_GE(fd, 0);
      // Eight zeroed bytes leave a terminator after the four that are read, which the string
      // comparison needs.
      char got[8] = {};
      EXPECT_EQ(::read(fd, got, sizeof got), 4);
      EXPECT_STREQ(got, "mine");
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_TRUE(Is_Folder_Below(root, root + "/data/attachments/0001"));
  EXPECT_FALSE(Is_Folder_Below(root, root + "/data/attachments/0002"));
  // Is_Folder_Below must leave errno as the failure set it, since callers can learn the reason
  // only from there.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(Failure_Reason(ELOOP), "it is a symbolic link");
  // A link standing in for a folder counts as a refusal, while a path that is merely missing does
  // not.
  EXPECT_TRUE(Is_Refusal(ENOTDIR));
  EXPECT_FALSE(Is_Refusal(ENOENT));
}

}  // namespace
}  // namespace tw::open_below
