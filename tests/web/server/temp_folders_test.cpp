// The server's private temporary folders, their removal and the copies in
// them.
#include "web/server/temp_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "support/helper_stubs.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Make_Private_Directory either creates a folder with mode 0700 or accepts one that is already
// private. Anything else at the path, or a missing parent, ends in Use_Error.
TEST(Temp_Folders, OnlyPrivateFoldersOfThisUserAreUsed) {
  testing::Temp_Dir dir;
  const std::string made = dir.path() + "/made";
  temp_folders::Make_Private_Directory(made);
  struct stat st;
  // lstat looks at the entry itself, so a link in its place would not pass for the folder.
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  temp_folders::Make_Private_Directory(made);  // an existing private folder is fine

  const std::string open = dir.path() + "/open";
  fs::create_directory(open);
  // The mode is set separately because the umask may take bits away when the folder is created.
  fs::permissions(open, fs::perms::all);
  const std::string link = dir.path() + "/link";
  // The link leads to a folder that is itself acceptable, so a refusal can only be due to the
  // link.
  fs::create_directory_symlink(made, link);
  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  for (const std::string& refused : {open, link, file}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(temp_folders::Is_Private_Directory(refused));
    try {
      temp_folders::Make_Private_Directory(refused);
      ADD_FAILURE() << "accepted";
    } catch (const Use_Error& e) {
      EXPECT_NE(std::string(e.what()).find("as a private folder: "), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("(ERR634)"), std::string::npos);
    }
  }
  EXPECT_THROW(temp_folders::Make_Private_Directory(dir.path() + "/no/parent"), Use_Error);
}

TEST(Temp_Folders, RemovingATreeNeverFollowsALink) {
  testing::Temp_Dir dir;
  const std::string outside = dir.path() + "/outside";
  fs::create_directory(outside);
  std::ofstream(outside + "/keep") << "keep";
  const std::string tree = dir.path() + "/tree";
  fs::create_directories(tree + "/a/b");
  std::ofstream(tree + "/a/b/file") << "x";
  // Following this link during removal would delete outside/keep; only the link itself may go.
  fs::create_directory_symlink(outside, tree + "/a/link");
  temp_folders::Remove_Tree(tree);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  temp_folders::Remove_Tree(tree);  // gone already: no failure
}

TEST(Temp_Folders, CopiesAreNewFilesOnly) {
  testing::Temp_Dir dir;
  const std::string source = dir.path() + "/source";
  std::ofstream(source) << "bytes";
  const std::string copy = dir.path() + "/copy";
  temp_folders::Copy_To_New_File(dir.path(), source, copy);
  EXPECT_EQ(test::Read_File(copy), "bytes");
  // The copy is readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "untouched";
  // Writing through this link would change victim, so its content is checked after the attempts.
  fs::create_symlink(victim, dir.path() + "/link");
  // Both targets exist already, one as a file and one as a link, and neither may be overwritten or
  // followed.
  for (const std::string& target : {copy, dir.path() + "/link"}) {
    SCOPED_TRACE(target);
    EXPECT_THROW(temp_folders::Copy_To_New_File(dir.path(), source, target), Use_Error);
  }
  EXPECT_EQ(test::Read_File(victim), "untouched");
  EXPECT_EQ(test::Read_File(copy), "bytes");
  // Here the source is a folder. The copy must fail without leaving an empty target behind.
  EXPECT_THROW(temp_folders::Copy_To_New_File(dir.path(), dir.path(), dir.path() + "/new"),
               Use_Error);
  EXPECT_FALSE(fs::exists(dir.path() + "/new"));
  // A source that is a link, or lies in a folder that is one, is read from
  // nowhere: its target is not copied.
  fs::create_directory(dir.path() + "/real");
  std::ofstream(dir.path() + "/real/file") << "the user's own";
  fs::create_directory_symlink(dir.path() + "/real", dir.path() + "/folder_link");
  // Both paths lead to readable files, so the failure must come from the link: in the first it is
  // the last part of the path, in the second a folder on the way.
  for (const std::string& planted : {dir.path() + "/link", dir.path() + "/folder_link/file"}) {
    SCOPED_TRACE(planted);
    try {
      temp_folders::Copy_To_New_File(dir.path(), planted, dir.path() + "/taken");
      ADD_FAILURE() << "copied";
    } catch (const Use_Error& e) {
      EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    // The refusal has to come before a target file is left on disk.
    EXPECT_FALSE(fs::exists(dir.path() + "/taken"));
  }
}

}  // namespace
}  // namespace tw
