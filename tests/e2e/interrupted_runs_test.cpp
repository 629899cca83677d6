// End-to-end tests of what the programs leave when a run is interrupted or
// its files are damaged, and how the next run makes up for it: creations
// killed at random moments, bucket files cut or overwritten, and a disk that
// fills up. After each, the next command's cached listing and count hold
// every complete ticket on disk (ticket file and history file there), a
// listing without the cache works, and old temporary files go at the next
// buildcache.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/misc.hpp"
#include "core/temporary_files.hpp"
#include "selection/cache/cache_files.hpp"
#include "support/background_program.hpp"
#include "support/cli_silo.hpp"
#include "support/fault_steps.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Three buckets, so that each holds several tickets.
const std::string k_config_extra = R"(,
  "cache_calc_modulus": 3,
  "crules": [{"name": "plain", "description": "Plain", "tags": [], "properties": []}],
  "acl_groups": {"admins": ["alice"]},
  "acl_creation": [{"name": "Makers", "group": "admins", "decision": "allow"}],
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lrtueahx"}]
})";

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of Out that are ticket numbers (a listing of numbers among
// warnings).
Lines numbers_in(const std::string& out) {
  static const std::regex number("[0-9]{4,}");
  Lines numbers;
  for (const std::string& line : lines_of(out)) {
    if (std::regex_match(line, number)) numbers.push_back(line);
  }
  return numbers;
}

class Interrupted_Runs_Test : public test::Cli_Silo_Test {
 protected:
  void SetUp() override { Make_Silo(k_config_extra); }

  // A run after a killed one: tidewell (or twwarden) that breaks the lock
  // entries a killed run left at once.
  test::Run_Result After_Kill(std::vector<std::string> words, bool warden = false) {
    words.insert(words.begin(), warden ? "stale-warden" : "stale");
    return Run("tidewell_fast_locks", words);
  }

  // The numbers of the complete tickets on disk, ascending.
  Lines Complete_Tickets() const {
    Lines numbers;
    for (const auto& entry : fs::directory_iterator(silo_ + "/data/tickets")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") || !name.ends_with(".json")) continue;
      if (fs::exists(silo_ + "/data/history/" + name)) {
        numbers.push_back(name.substr(0, name.size() - 5));
      }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // The next commands list and count every complete ticket, with and
  // without the cache, and report no error.
  void Expect_Listings_Match_Disk() {
    const Lines disk = Complete_Tickets();
    const test::Run_Result cached = After_Kill({"quiet", "ltn", "*", "n"});
    EXPECT_EQ(cached.exit_status, 0) << cached.out;
    EXPECT_EQ(numbers_in(cached.out), disk) << cached.out;
    const test::Run_Result count = After_Kill({"quiet", "ct", "*"});
    EXPECT_EQ(count.exit_status, 0) << count.out;
    EXPECT_NE(count.out.find("Selector * matched  " + std::to_string(disk.size()) + "\n"),
              std::string::npos)
        << count.out;
    const test::Run_Result files = After_Kill({"quiet", "nocache", "ltn", "*", "n"});
    EXPECT_EQ(files.exit_status, 0) << files.out;
    EXPECT_EQ(numbers_in(files.out), disk) << files.out;
  }

  // Every bucket file decodes whole; their records' numbers, ascending.
  Lines Bucket_Numbers() const {
    Lines numbers;
    for (int b = 0; b < 3; ++b) {
      UBS data;
      search_cache::File_Stamp stamp;
      search_cache::Read_Cache_File(silo_ + "/meta/cache1_" + std::to_string(b), data, stamp);
      const UBS failure =
          search_cache::Decode_Records(data, [&](TCR& r) { numbers.push_back(r.T.NUMBER.str()); });
      EXPECT_EQ(failure, "") << "bucket " << b;
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // Every temporary file of the silo made an hour and a minute older.
  void Age_Temporaries() const {
    const auto age = std::chrono::seconds(temporary_files::Stale_Age) + std::chrono::minutes(1);
    for (const auto& entry : fs::recursive_directory_iterator(silo_)) {
      if (temporary_files::Is_Temporary_Name(entry.path().filename().string())) {
        fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - age);
      }
    }
  }
};

// A creation killed at random moments (its history written or not, its
// ticket file, its cache writeback): the next commands see exactly the
// complete tickets, and the next buildcache removes what the kills left.
TEST_F(Interrupted_Runs_Test, KilledCreationsLeaveNothingMissing) {
  for (int i = 1; i <= 3; ++i) Quiet("tidewell", {"nt", "T" + std::to_string(i), "plain", "S"});
  Quiet("twwarden", {"buildcache"});
  const std::vector<std::string> create = {
      test::Program_Path("tidewell_fast_locks"), "stale", "quiet", "nt", "Killed", "plain", "S"};
  const std::vector<std::string> env = test::Clean_Environment(home_.path(), "alice");
  const std::string out = home_.path() + "/killed.out";

  // How long an uninterrupted creation takes here; the kills come at moments
  // spread over it. A run that ends before its kill moment shortens the
  // span, one that is killed widens it a little, so that most runs are
  // killed, at every stage, however loaded the machine is.
  long long span_us = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    test::Background_Program run(create, out, "", env);
    ASSERT_EQ(run.Finish(std::chrono::seconds(60)), 0) << misc::Read_Whole_File(out);
    span_us = std::max<long long>(
        span_us,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int kills = 0;
  for (int round = 0; kills < 50 && round < 150; ++round) {
    const auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<long long>(0, span_us)(random));
    {
      test::Background_Program run(create, out, "", env);
      std::this_thread::sleep_for(delay);
      ::kill(run.Pid(), SIGKILL);
      if (run.Finish(std::chrono::seconds(60)) == -2) {
        ++kills;
        span_us += span_us / 20;
      } else {
        span_us = span_us * 4 / 5;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay.count()) + " µs");
    Expect_Listings_Match_Disk();
    Age_Temporaries();
    const test::Run_Result build = After_Kill({"quiet", "buildcache"}, true);
    EXPECT_EQ(build.exit_status, 0) << build.out;
    EXPECT_EQ(test::Leftover_Temporaries(silo_), Lines{});
    if (HasFailure()) break;
  }
  EXPECT_GE(kills, 50);
}

// Creators killed at random moments beside others that go on: a number told
// to one creator ("New ticket is N") is never told to another, and a ticket
// under a told number is the teller's own.
TEST_F(Interrupted_Runs_Test, KilledCreatorsBesideOthersTellEachNumberOnce) {
  const std::vector<std::string> env = test::Clean_Environment(home_.path(), "alice");
  const auto creator = [&](const std::string& title) {
    return std::vector<std::string>{
        test::Program_Path("tidewell_fast_locks"), "fast", "nt", title, "plain", "S"};
  };
  long long span_us = 0;
  {
    const auto start = Clock::now();
    test::Background_Program run(creator("Timed"), home_.path() + "/timed.out", "", env);
    ASSERT_EQ(run.Finish(std::chrono::seconds(60)), 0);
    span_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  static const std::regex told("New ticket is ([0-9]+)");
  std::map<std::string, std::string> teller;  // number -> title
  int kills = 0;
  // At least 30 rounds, and more (90 at most) until more than 5 kills came
  // before their creator ended.
  for (int round = 0; round < 90 && (round < 30 || kills <= 5); ++round) {
    std::vector<std::string> titles, outs;
    std::vector<std::unique_ptr<test::Background_Program>> runs;
    for (int k = 0; k < 3; ++k) {
      titles.push_back("R" + std::to_string(round) + "-" + std::to_string(k));
      outs.push_back(home_.path() + "/" + titles.back() + ".out");
      runs.push_back(
          std::make_unique<test::Background_Program>(creator(titles.back()), outs.back(), "", env));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, span_us * 3 / 2)(random)));
    ::kill(runs[0]->Pid(), SIGKILL);
    bool killed = false;
    for (auto& run : runs) {
      if (run->Finish(std::chrono::seconds(60)) == -2) {
        ++kills;
        killed = true;
      }
    }
    // A creator timed on a loaded machine may take longer than those of the
    // rounds: the kills come sooner while they come too late.
    if (!killed) span_us = std::max<long long>(1000, span_us * 3 / 4);
    for (int k = 0; k < 3; ++k) {
      const std::string out = misc::Read_Whole_File(outs[k]);
      for (std::sregex_iterator m(out.begin(), out.end(), told), end; m != end; ++m) {
        const std::string number = (*m)[1];
        const auto [at, fresh] = teller.emplace(number, titles[k]);
        EXPECT_TRUE(fresh) << number << " told to " << at->second << " and " << titles[k];
        const std::string ticket = silo_ + "/data/tickets/" + number + ".json";
        if (fs::exists(ticket)) {
          EXPECT_NE(misc::Read_Whole_File(ticket).find("\"" + titles[k] + "\""), std::string::npos)
              << number << " told to " << titles[k];
        }
      }
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(kills, 5);
  EXPECT_GE(teller.size(), 60u);  // every creator that was not killed told its number
  Expect_Listings_Match_Disk();
}

// A bucket file cut inside a record, overwritten with random bytes, or
// removed: the next command that needs the bucket (a listing streamed from
// the files, one that loads the cache, a count, a change to a ticket of that
// bucket) lists every ticket and warns, naming the file; the file is whole
// again afterwards.
TEST_F(Interrupted_Runs_Test, DamagedBucketIsRebuiltWithAWarning) {
  for (int i = 1; i <= 9; ++i) Quiet("tidewell", {"nt", "T" + std::to_string(i), "plain", "S"});
  Quiet("twwarden", {"buildcache"});
  const Lines all = Complete_Tickets();
  ASSERT_EQ(Bucket_Numbers(), all);
  // The bucket of 0001.
  std::string bucket;
  for (int b = 0; b < 3 && bucket.empty(); ++b) {
    const std::string path = silo_ + "/meta/cache1_" + std::to_string(b);
    UBS data;
    search_cache::File_Stamp stamp;
    search_cache::Read_Cache_File(path, data, stamp);
    search_cache::Decode_Records(data, [&](TCR& r) {
      if (r.T.NUMBER.str() == "0001") bucket = path;
    });
  }
  ASSERT_FALSE(bucket.empty());
  const std::string whole = misc::Read_Whole_File(bucket);

  std::mt19937 random(std::random_device{}());
  struct Damage {
    std::string name;
    std::function<void()> damage;
    std::string shows;
  };
  const std::vector<Damage> damages = {
      {"cut", [&] { misc::Write_Whole_File_Binary(bucket, whole.substr(0, whole.size() / 2 + 5)); },
       "” is damaged: "},
      {"random bytes",
       [&] {
         std::string bytes(whole.size(), '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         misc::Write_Whole_File_Binary(bucket, bytes);
       },
       "” is damaged: "},
      {"removed", [&] { fs::remove(bucket); }, "” is missing; "},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"quiet", "ltn", "*", "n"},
      {"ltn", "*", "n"},
      {"quiet", "ct", "*"},
      {"quiet", "ag", "0001", "seen"},
  };
  for (const Damage& d : damages) {
    for (const auto& words : commands) {
      SCOPED_TRACE(d.name + " " + ::testing::PrintToString(words));
      d.damage();
      const test::Run_Result r = Tidewell(words);
      EXPECT_EQ(r.exit_status, 0) << r.out;
      EXPECT_NE(r.out.find("WARN Cache file “" + bucket + d.shows), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("; its tickets are read from their files and the file is written "
                           "anew (WRN970)\n"),
                std::string::npos)
          << r.out;
      if (words[words.size() - 3] == "ltn") {
        EXPECT_EQ(numbers_in(r.out), all) << r.out;
      }
      EXPECT_EQ(Bucket_Numbers(), all);
      Expect_Listings_Match_Disk();
    }
  }
}

// A damaged ticket file, or a bad line in an intact ticket's history: the
// build fails, naming the file and then saying that the previous cache files
// are kept, and they are: the cached listing and count are what they were
// before the build.
TEST_F(Interrupted_Runs_Test, FailedBuildKeepsThePreviousCache) {
  for (int i = 1; i <= 4; ++i) Quiet("tidewell", {"nt", "T" + std::to_string(i), "plain", "S"});
  Quiet("twwarden", {"buildcache"});
  const test::Run_Result listing = Tidewell({"quiet", "ltn", "*", "n"});
  ASSERT_EQ(numbers_in(listing.out), Complete_Tickets()) << listing.out;
  const test::Run_Result count = Tidewell({"quiet", "ct", "*"});
  ASSERT_NE(count.out.find("Selector * matched  4\n"), std::string::npos) << count.out;
  struct Case {
    const char* name;
    std::string path;
    std::function<std::string(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"damaged ticket file", Data("tickets", "0002"),
       [](const std::string& whole) { return whole.substr(0, whole.size() / 2); }},
      {"bad history line", Data("history", "0003"),
       [](const std::string& whole) { return whole + "not json\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = misc::Read_Whole_File(c.path);
    misc::Write_Whole_File_Binary(c.path, c.damage(whole));
    const test::Run_Result build = Run("twwarden", {"quiet", "buildcache"});
    EXPECT_EQ(build.exit_status, 1) << build.out;
    const std::size_t named = build.out.find("(ERR239), ");
    ASSERT_NE(named, std::string::npos) << build.out;
    EXPECT_NE(build.out.find(c.path, named), std::string::npos) << build.out;
    EXPECT_NE(build.out.find("The search cache is not built, since 1 ticket could not be read "
                             "(ERR239 above): the previous cache files are kept (ERR614)",
                             named),
              std::string::npos)
        << build.out;
    EXPECT_EQ(Tidewell({"quiet", "ltn", "*", "n"}).out, listing.out);
    EXPECT_EQ(Tidewell({"quiet", "ct", "*"}).out, count.out);
    misc::Write_Whole_File_Binary(c.path, whole);
  }
}

// A small file system of its own for the silo (a tmpfs, mounted by root),
// unmounted when the object goes.
class Small_Disk {
 public:
  explicit Small_Disk(const std::string& path) : path_(path) {
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~Small_Disk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Small_Disk(const Small_Disk&) = delete;
  Small_Disk& operator=(const Small_Disk&) = delete;
  bool Mounted() const { return mounted_; }

  // Fills the disk with a file of its own, leaving about Pages pages free.
  void Fill_Leaving(int pages) {
    struct statvfs st;
    ASSERT_EQ(::statvfs(path_.c_str(), &st), 0);
    const long long free_bytes = static_cast<long long>(st.f_bavail) * st.f_bsize;
    const long long size = free_bytes - static_cast<long long>(pages) * 4096;
    std::ofstream filler(path_ + "/.filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    for (long long written = 0; written + 4096 <= size; written += 4096) filler << block;
  }
  void Free() { fs::remove(path_ + "/.filler"); }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A disk with less and less room left: a change and a creation either
// succeed or are refused with exit status 1 and coded messages; no ticket,
// history, state or bucket file is torn; once there is room again, the next
// command lists every ticket.
TEST_F(Interrupted_Runs_Test, FullDiskRefusesChangesAndTearsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  for (int i = 1; i <= 3; ++i) Quiet("tidewell", {"nt", "T" + std::to_string(i), "plain", "S"});
  Quiet("twwarden", {"buildcache"});
  // The silo moves onto a disk of its own, under the same path.
  const std::string copy = home_.path() + "/silo-copy";
  fs::copy(silo_, copy, fs::copy_options::recursive);
  fs::remove_all(silo_);
  fs::create_directory(silo_);
  Small_Disk disk(silo_);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  fs::copy(copy, silo_, fs::copy_options::recursive);

  static const std::regex code(R"(\((ERR|WRN)[0-9]{3}\))");
  bool refused = false;
  for (int pages = 0; pages <= 16; ++pages) {
    SCOPED_TRACE("pages left " + std::to_string(pages));
    disk.Fill_Leaving(pages);
    const std::string tag = "full" + std::to_string(pages);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"quiet", "ag", "0001", tag},
          std::vector<std::string>{"quiet", "nt", "Made on a full disk", "plain", "S"}}) {
      SCOPED_TRACE(::testing::PrintToString(words));
      // A lock that cannot be recorded on a full disk is given up after a
      // second here, as it is after its usual wait in the program.
      std::vector<std::string> impatient = words;
      impatient.insert(impatient.begin(), "impatient");
      const test::Run_Result r = Run("tidewell_fast_locks", impatient);
      if (r.exit_status != 0) {
        refused = true;
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, code)) << r.out;
      } else if (words[1] == "ag") {
        EXPECT_NE(misc::Read_Whole_File(Data("tickets", "0001")).find(tag), std::string::npos)
            << "refusal reported as success:\n"
            << r.out;
      }
    }
    // Nothing torn: every file there reads whole.
    for (const std::string& number : Complete_Tickets()) {
      EXPECT_NO_THROW(nlohmann::json::parse(misc::Read_Whole_File(Data("tickets", number))))
          << number;
      EXPECT_NO_THROW(History(number)) << number;
    }
    EXPECT_NO_THROW(nlohmann::json::parse(misc::Read_Whole_File(silo_ + "/meta/state.json")));
    Bucket_Numbers();
    disk.Free();
    Expect_Listings_Match_Disk();
  }
  EXPECT_TRUE(refused) << "the disk never filled up";
}

}  // namespace
}  // namespace tw
