/*
 * Checks the removal of leftovers: which names count as temporary, the sweeps that delete such
 * files once they are old enough, and the removal of whole trees. The fixture makes files in a
 * temporary silo with a chosen age, runs a sweep and lists what is left. A sweep returns the paths
 * it removed and a text for what it could not remove. Links are the delicate part: a link may go,
 * but what it points to must stay, even if someone swaps folders during the sweep.
 */
#include "core/temporary_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/misc.hpp"
#include "core/tree_removal.hpp"
#include "support/failing_file_system.hpp"
#include "support/temp_silo.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using temporary_files::Is_Temporary_Name;

// Two forms count: a dot, a name, ".tmp-" and two numbers joined by a dash, or ".tw_incoming_"
// followed by letters and digits. Leaving out a part or putting a letter for a number makes the
// name an ordinary one, which a sweep must keep.
TEST(Temporary_Files, NamesOfTheWritersOnly) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".state.json.tmp-1234-0", true},
      {".cache1_05.tmp-99-12", true},
      {".0001.json.tmp-7-3", true},
      {".lock_state.tmp-42-0", true},
      {".tw_incoming_AbC123xyz789", true},
      {"state.json", false},
      {"cache1_05", false},
      {"0001.json", false},
      {"state.json.tmp-1-2", false},  // no leading dot
      {".tmp-1-2", false},            // no name before it
      {".a.tmp-1-", false},
      {".a.tmp-x-1", false},
      {".a.tmp-1", false},
      {".tw_incoming_", false},
      {".tw_incoming_ab-c", false},
      {".cachepending", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Is_Temporary_Name(c.name), c.temporary);
  }
}

class Temporary_Files_Sweep : public ::testing::Test {
 protected:
  // Makes Relative with some bytes, its modification time Age before now.
  void make(const std::string& relative, std::chrono::seconds age) {
    fs::create_directories(fs::path(silo.Path(relative)).parent_path());
    silo.Put(relative, "partial");
    // The time is set last, since writing the file would set it to now again.
    fs::last_write_time(silo.Path(relative), fs::file_time_type::clock::now() - age);
  }
  std::vector<std::string> left(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(silo.Path(dir))) {
      // Folders are not listed, so a test that cares about an empty folder has to look for it
      // itself.
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), silo.Root()).string());
    }
    // Directory iteration has no fixed order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A minute on either side of the bound keeps the time the test takes from tipping a file over
  // it.
  const std::chrono::seconds old = temporary_files::Stale_Age + std::chrono::seconds(60);
  const std::chrono::seconds young = temporary_files::Stale_Age - std::chrono::seconds(60);
  test::Temp_Silo silo;
};

TEST_F(Temporary_Files_Sweep, RemovesOldTemporariesOnlyAndGoesDownWhenAsked) {
  make("data/tickets/.0001.json.tmp-5-0", old);
  make("data/tickets/.0002.json.tmp-5-1", young);
  make("data/tickets/0003.json", old);
  make("data/history/.0001.json.tmp-5-2", old);
  make("data/attachments/0001/.tw_incoming_abcdefABCDEF", old);

  // Without going down, the sweep takes the one old temporary in this folder. The young temporary
  // and the old file with an ordinary name stay.
  const auto flat = temporary_files::Sweep(silo.Path("data/tickets"), false);
  EXPECT_EQ(flat.Removed, std::vector<std::string>{silo.Path("data/tickets/.0001.json.tmp-5-0")});
  EXPECT_TRUE(flat.Failures.empty());

  const auto deep = temporary_files::Sweep(silo.Path("data"), true);
  // The two are the old files in history and in attachments/0001; the one in tickets went in the
  // first sweep.
  EXPECT_EQ(deep.Removed.size(), 2u);
  EXPECT_TRUE(deep.Failures.empty());
  EXPECT_EQ(left("data"), (std::vector<std::string>{"data/tickets/.0002.json.tmp-5-1",
                                                    "data/tickets/0003.json"}));

  // A folder that does not exist is no error for the caller: the sweep simply removes nothing.
  EXPECT_TRUE(temporary_files::Sweep(silo.Path("no/such/folder"), true).Removed.empty());
}

// A lock step's leftovers (a killed breaker's placeholder) go after a
// minute; what was moved aside in meta goes whole once it was moved long
// enough ago, a link in it as a link.
TEST_F(Temporary_Files_Sweep, LockLeftoversAndWhatWasMovedAsideGoFromMeta) {
  const auto minutes = [](int n) { return std::chrono::seconds(60 * n); };
  make("meta/.lock_state.lock.tmp-9-0", minutes(2));
  make("meta/.lock_state.tmp-9-1", minutes(2));
  make("meta/.lock_state.lock.tmp-9-2", std::chrono::seconds(10));
  // As old as the two lock leftovers above, but not named after the lock, so the one-minute bound
  // does not apply and the file stays.
  make("meta/.cachestamp.tmp-9-3", minutes(2));
  // Only the file deep inside is made old. That does not make the folder old enough, as the first
  // sweep below shows by removing nothing.
  make("meta/moved-cache1_03-Ab3dE9/inside/deep", old);
  const std::string kept = silo.Path("kept.txt");
  silo.Put("kept.txt", "the user's own");
  fs::create_symlink(kept, silo.Path("meta/moved-lock_state.break-Q2w3e4"));
  fs::create_directory(silo.Path("meta/moved-unlike-the-form"));
  // Lets more than a full second pass, so that the entries are older than the zero bound used
  // below even if ages are compared in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  EXPECT_TRUE(temporary_files::Sweep_Moved_Aside(silo.Path("meta")).Removed.empty());
  const auto swept = temporary_files::Sweep_Meta(silo.Path("meta"));
  EXPECT_EQ(swept.Removed.size(), 2u);
  const auto moved = temporary_files::Sweep_Moved_Aside(silo.Path("meta"), std::chrono::seconds(0));
  // The folder counts once, whatever it holds, and the link is the second. The folder whose name
  // ends otherwise is not touched.
  EXPECT_EQ(moved.Removed.size(), 2u);
  EXPECT_TRUE(moved.Failures.empty());
  EXPECT_EQ(left("meta"), (std::vector<std::string>{"meta/.cachestamp.tmp-9-3",
                                                    "meta/.lock_state.lock.tmp-9-2"}));
  EXPECT_TRUE(fs::is_directory(silo.Path("meta/moved-unlike-the-form")));
  EXPECT_EQ(misc::Read_Whole_File(kept), "the user's own");
}

TEST_F(Temporary_Files_Sweep, AFileThatCannotGoIsNamed) {
  make("meta/.cachestamp.tmp-8-0", old);
  test::Failing_File_System failing(silo.Root());
  // Makes an unlink fail with EACCES, whose system text then ends the failure message.
  failing.Fail(1, EACCES, file_system::Call_Kind::UNLINK);
  const auto swept = temporary_files::Sweep(silo.Path("meta"), false);
  EXPECT_TRUE(swept.Removed.empty());
  ASSERT_EQ(swept.Failures.size(), 1u);
  EXPECT_EQ(swept.Failures[0], silo.Path("meta/.cachestamp.tmp-8-0") + ": Permission denied");
}

// Someone who may write the silo swaps a folder inside what is swept with a
// link to a folder outside, again and again, while the sweep runs: the
// sweep may remove less, never a file outside.
TEST_F(Temporary_Files_Sweep, AFolderSwappedForALinkNeverLeadsOutside) {
  struct Case {
    const char* what;
    const char* tree;  // where the raced folder's parent is made
    bool moved_aside;  // the sweep of meta/moved-*, else the temporaries' sweep of data
  };
  const Case cases[] = {
      {"moved aside", "meta/moved-x-ABCDEF/a", true},
      {"temporaries", "data/attachments/0001/a", false},
  };
  const std::string outside = silo.Path("outside");
  constexpr int k_files = 8;
  constexpr int k_trials = 400;
  // Named as temporaries and old, so that either sweep would take them.
  const auto file_name = [](int i) { return ".f" + std::to_string(i) + ".tmp-1-1"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int lost = 0;
    for (int trial = 0; trial < k_trials; ++trial) {
      fs::create_directories(outside);
      for (int i = 0; i < k_files; ++i) {
        // Makes up for files lost in an earlier trial, so that a loss is counted once and not
        // again in the trials after it.
        if (!fs::exists(outside + "/" + file_name(i))) make("outside/" + file_name(i), old);
      }
      const std::string parent = silo.Path(c.tree);
      for (int i = 0; i < k_files; ++i) make(std::string(c.tree) + "/sub/" + file_name(i), old);
      // The link stands beside the real folder so that the two names can be exchanged.
      fs::create_directory_symlink(outside, parent + "/link");
      const std::string sub = parent + "/sub", link = parent + "/link";
      std::atomic<bool> done{false};
      // RENAME_EXCHANGE swaps both names in one atomic step. The name "sub" therefore always
      // exists, and is at one moment the real folder and at the next the link to the outside,
      // which can happen between a sweep's check of the name and its use.
      std::thread racer([&] {
        while (!done.load(std::memory_order_relaxed)) {
          ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
      });
      if (c.moved_aside) {
        // A negative age puts the bound five seconds into the future, so that the folder made a
        // moment ago is already due.
        temporary_files::Sweep_Moved_Aside(silo.Path("meta"), std::chrono::seconds(-5));
      } else {
        temporary_files::Sweep(silo.Path("data"), true);
      }
      // Set only after the sweep has returned, so that the swapping goes on for its whole length.
      done = true;
      racer.join();
      for (int i = 0; i < k_files; ++i) lost += fs::exists(outside + "/" + file_name(i)) ? 0 : 1;
      // Clears the raced tree whichever way the last swap left it, so that the next trial can make
      // its folder and link anew. remove_all deletes a link without following it.
      fs::remove_all(silo.Path(c.moved_aside ? "meta/moved-x-ABCDEF" : "data/attachments/0001"));
    }
    EXPECT_EQ(lost, 0) << "outside files removed in " << k_trials << " trials";
  }
}

TEST(Tree_Removal, RemovesTheTreeAndNamesWhatCannotGo) {
  test::Temp_Silo silo;
  fs::create_directories(silo.Path("tree/a/b"));
  silo.Put("tree/a/b/file", "x");
  silo.Put("kept", "kept");
  fs::create_symlink(silo.Path("kept"), silo.Path("tree/a/link"));
  tree_removal::Failure failure;
  {
    // The failure is confined to this block; the removal after it has to succeed on what is left
    // of the same tree.
    test::Failing_File_System failing(silo.Root());
    failing.Fail(1, EACCES, file_system::Call_Kind::UNLINK);
    EXPECT_FALSE(tree_removal::Remove(silo.Path("tree"), failure));
    EXPECT_EQ(failure.Error, EACCES);
    // Either the file in b or the link may be tried first, depending on directory order, so only
    // the common start of the path is checked.
    EXPECT_TRUE(failure.Path.starts_with(silo.Path("tree/a/"))) << failure.Path;
  }
  EXPECT_TRUE(tree_removal::Remove(silo.Path("tree"), failure));
  EXPECT_FALSE(fs::exists(silo.Path("tree")));
  EXPECT_EQ(silo.Read("kept"), "kept");
  EXPECT_TRUE(tree_removal::Remove(silo.Path("tree"), failure));  // gone already

  // A tree deeper than the bound is left, with ELOOP, not followed down.
  std::string deep = "deep";
  // Counting up to and including Max_Depth makes Max_Depth + 1 folders below "deep", enough to
  // pass the bound.
  for (int i = 0; i <= tree_removal::Max_Depth; ++i) deep += "/d";
  fs::create_directories(silo.Path(deep));
  EXPECT_FALSE(tree_removal::Remove(silo.Path("deep"), failure));
  EXPECT_EQ(failure.Error, ELOOP);
}

}  // namespace
}  // namespace tw
