// End-to-end tests of a search cache whose files another account that may
// write meta/ replaces: a bucket file planted as a symbolic link or a pipe is
// a damaged bucket (the answers come from the ticket files, and the next run
// puts a file of the silo's own in its place), a cachestamp planted so is
// not read and is written anew, and a racer that plants links
// as the buckets' spares while changes run one after another never makes one
// of them the bucket. Every change exits 0 with its tag saved, and no link's
// target is ever written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/misc.hpp"
#include "support/cli_silo.hpp"
#include "support/hall_server.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What another account puts in a cache file's place: a link to one of the
// user's own files, or a pipe that would hold whoever opens it.
struct Planting {
  const char* name;
  void (*plant)(const std::string& path, const std::string& victim);
};
const Planting k_plantings[] = {
    {"a link", [](const std::string& p, const std::string& v) { fs::create_symlink(v, p); }},
    {"a pipe", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0644); }},
};

class Planted_Buckets_Test : public test::Cli_Silo_Test {
 protected:
  void Generate(int tickets) {
    const test::Run_Result made = Run("tw_gen_silo", {silo_, std::to_string(tickets)});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    victim_ = home_.path() + "/victim";
    misc::Write_Whole_File_Binary(victim_, kept_);
  }
  std::string Meta(const std::string& name) const { return silo_ + "/meta/" + name; }
  // The bucket files' bytes, by name.
  std::map<std::string, std::string> Buckets() const {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : fs::directory_iterator(silo_ + "/meta")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("cache1_")) bytes[name] = misc::Read_Whole_File(entry.path());
    }
    return bytes;
  }
  void Expect_Ordinary_Buckets() const {
    for (const auto& entry : fs::directory_iterator(silo_ + "/meta")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("cache1_")) continue;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << name;
    }
  }
  std::string Count() { return Tidewell({"quiet", "ct", "*"}).out; }

  std::string victim_;
  const std::string kept_ = "the user's own file\n";
};

TEST_F(Planted_Buckets_Test, ABucketThatIsALinkOrAPipeIsDamagedAndReplaced) {
  ASSERT_NO_FATAL_FAILURE(Generate(300));
  const std::string bucket = Meta("cache1_05");
  for (const Planting& c : k_plantings) {
    SCOPED_TRACE(c.name);
    fs::remove(bucket);
    c.plant(bucket, victim_);
    // Readers answer from the ticket files, with one warning naming it.
    const std::string counted = Count();
    EXPECT_NE(counted.find("Selector * matched  300"), std::string::npos) << counted;
    EXPECT_NE(counted.find("“" + bucket +
                           "” is damaged: it is not an ordinary file of the "
                           "silo's own"),
              std::string::npos)
        << counted;
    fs::remove(bucket);
    c.plant(bucket, victim_);
    // A change in the bucket saves its tag, exits 0 and leaves a bucket of
    // the silo's own.
    const test::Run_Result changed = Tidewell({"quiet", "ag", "0005", "planted"});
    EXPECT_EQ(changed.exit_status, 0) << changed.out;
    EXPECT_NE(misc::Read_Whole_File(silo_ + "/data/tickets/0005.json").find("planted"),
              std::string::npos);
    Expect_Ordinary_Buckets();
    EXPECT_EQ(Count(), "Selector * matched  300\n");
    EXPECT_EQ(misc::Read_Whole_File(victim_), kept_);
    const std::map<std::string, std::string> kept = Buckets();
    Warden({"quiet", "buildcache"});
    EXPECT_EQ(Buckets(), kept);
  }
}

TEST_F(Planted_Buckets_Test, ACachestampThatIsALinkOrAPipeIsNotReadAndIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(Generate(300));
  const std::string stamp = Meta("cachestamp");
  // A first change makes the stamp.
  ASSERT_EQ(Tidewell({"quiet", "ag", "0004", "first"}).exit_status, 0);
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(stamp)));
  for (const Planting& c : k_plantings) {
    SCOPED_TRACE(c.name);
    fs::remove(stamp);
    c.plant(stamp, victim_);
    const test::Run_Result counted = Tidewell({"quiet", "ct", "*"});
    EXPECT_EQ(counted.exit_status, 0) << counted.out;
    EXPECT_NE(counted.out.find("Selector * matched  300"), std::string::npos) << counted.out;
    EXPECT_NE(counted.out.find("(WRN649)"), std::string::npos) << counted.out;
    const test::Run_Result changed = Tidewell({"quiet", "ag", "0005", "planted"});
    EXPECT_EQ(changed.exit_status, 0) << changed.out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stamp)));
    EXPECT_EQ(Count(), "Selector * matched  300\n");
    EXPECT_EQ(misc::Read_Whole_File(victim_), kept_);
  }
}

// A folder in one of the cache's own names (a racer left empty ones) is
// taken out of the way by the next command that writes that file, a change
// or buildcache, with a warning naming it: an empty folder is removed, any
// other moved aside with what it holds. The change exits 0 with its tag
// saved and the cache written, buildcache exits 0 with every bucket
// replaced, and from then on counts come from the cache without a warning.
// A pipe or a folder as a configuration file is refused with a coded
// message that names it, at once.
TEST_F(Planted_Buckets_Test, WhatIsNoFileInTheCachesNamesIsTakenOutOfTheWay) {
  ASSERT_NO_FATAL_FAILURE(Generate(300));
  ASSERT_EQ(Tidewell({"quiet", "ag", "0004", "first"}).exit_status, 0);
  struct Case {
    const char* Name;
    std::vector<std::string> Files;  // in meta, each made a folder
    bool Empty;
    bool Build;  // buildcache, else a change
  };
  const std::vector<Case> cases = {
      {"an empty folder as a bucket", {"cache1_05"}, true, false},
      {"a folder holding a file as a bucket", {"cache1_05"}, false, false},
      {"an empty folder as the cachestamp", {"cachestamp"}, true, false},
      {"a folder holding a file as the cachestamp", {"cachestamp"}, false, false},
      {"folders as two buckets, at a build", {"cache1_03", "cache1_11"}, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& name : c.Files) {
      fs::remove(Meta(name));
      fs::create_directory(Meta(name));
      if (!c.Empty) misc::Write_Whole_File_Binary(Meta(name) + "/kept", "kept");
    }
    const std::string tag = "folder" + std::to_string(++round);
    const test::Run_Result r =
        c.Build ? Warden({"quiet", "buildcache"}) : Tidewell({"quiet", "ag", "0005", tag});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.find("(WRN615)"), std::string::npos) << r.out;
    for (const std::string& name : c.Files) {
      EXPECT_NE(
          r.out.find("The folder “" + Meta(name) + "” stood in the place of a search cache file: " +
                     (c.Empty ? "it was removed, being empty (WRN658)"
                              : "it was moved to “" + Meta("moved-" + name + "-"))),
          std::string::npos)
          << r.out;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Meta(name))));
    }
    if (!c.Build) {
      EXPECT_NE(misc::Read_Whole_File(silo_ + "/data/tickets/0005.json").find(tag),
                std::string::npos);
    }
    Expect_Ordinary_Buckets();
    EXPECT_EQ(Count(), "Selector * matched  300\n");
    for (const auto& entry : fs::directory_iterator(silo_ + "/meta")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("moved-")) continue;
      EXPECT_EQ(misc::Read_Whole_File(entry.path().string() + "/kept"), "kept");
      fs::remove_all(entry.path());
    }
  }
  for (const char* name : {"config.json", "serverconfig.json"}) {
    SCOPED_TRACE(name);
    const std::string path = Meta(name);
    const std::string text = fs::exists(path) ? misc::Read_Whole_File(path) : "";
    fs::remove(path);
    ::mkfifo(path.c_str(), 0644);
    const auto start = std::chrono::steady_clock::now();
    const test::Run_Result r = Tidewell({"quiet", "ct", "*"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find("“" + path +
                         "” is not an ordinary file (a pipe or a folder, say), so it was not "
                         "read: put the "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(ERR659)"), std::string::npos) << r.out;
    fs::remove(path);
    if (!text.empty()) misc::Write_Whole_File_Binary(path, text);
  }
  EXPECT_EQ(Count(), "Selector * matched  300\n");
}

// Another account plants links as the spares, again and again, while one
// change follows another on a 10,000-ticket silo: none of them ever becomes
// a bucket for good, every change exits 0 with its tag saved, the count is
// right after each, and once the racer stops one command leaves every bucket
// an ordinary file with what a fresh build writes.
TEST_F(Planted_Buckets_Test, ARacerPlantingLinksAsSparesNeverBreaksTheCache) {
  ASSERT_NO_FATAL_FAILURE(Generate(10000));
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    const std::string spare = Meta(".cache1_05.spare");
    const std::string planted = Meta(".planted");
    // Once the spare is a file again, a little later (within the next
    // change's write of it, with luck), a link goes in its place.
    unsigned seed = 12345;
    while (!stop) {
      struct stat st;
      if (::lstat(spare.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      seed = seed * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::microseconds((seed >> 8) % 20000));
      ::unlink(planted.c_str());
      if (::symlink(victim_.c_str(), planted.c_str()) == 0) {
        ::rename(planted.c_str(), spare.c_str());
      }
    }
    ::unlink(planted.c_str());
  });
  // Fewer under the sanitizers (the build without jemalloc), whose programs
  // run several times slower.
  const int k_runs = test::k_servers_use_jemalloc ? 300 : 100;
  int failed = 0;
  int miscounted = 0;
  for (int run = 0; run < k_runs; ++run) {
    const test::Run_Result r = Tidewell({"quiet", "ag", "0005", "r" + std::to_string(run)});
    if (r.exit_status != 0) {
      ++failed;
      ADD_FAILURE() << "run " << run << ": " << r.out;
    }
    if (Count().find("Selector * matched  10000") == std::string::npos) ++miscounted;
  }
  stop = true;
  racer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(miscounted, 0);
  const std::string ticket = misc::Read_Whole_File(silo_ + "/data/tickets/0005.json");
  for (int run = 0; run < k_runs; run += 37) {
    EXPECT_NE(ticket.find("\"r" + std::to_string(run) + "\""), std::string::npos) << run;
  }
  EXPECT_EQ(misc::Read_Whole_File(victim_), kept_);
  EXPECT_EQ(Count(), "Selector * matched  10000\n");
  Expect_Ordinary_Buckets();
  const std::map<std::string, std::string> after = Buckets();
  Warden({"quiet", "buildcache"});
  EXPECT_EQ(after, Buckets());
}

}  // namespace
}  // namespace tw
