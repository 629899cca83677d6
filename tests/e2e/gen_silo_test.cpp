// The benchmark silo generator (bench/gen_silo.cpp): a silo that the
// configuration check accepts, state.json matching the tickets issued,
// tickets of the promised shape, cache files whose records equal those made
// one by one from the ticket files, and the same tickets whatever the number
// of writer threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/env_guard.hpp"
#include "core/misc.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/file_cache.hpp"
#include "silo/config_reader.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta.hpp"
#include "support/run_program.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The silos lie in work_, while home_ is the HOME of the child processes. The generator records
// the silo it made in home_/.tidewell, which is how a later Program call finds it without being
// given a path. Each test gets fresh directories, so names such as "s" can be used again.
class Gen_Silo_Test : public ::testing::Test {
 protected:
  // The directory goes in front of the given words, so an empty list still passes one argument and
  // leaves out just the ticket count.
  test::Run_Result Generate(const std::string& dir, std::vector<std::string> words) {
    test::Run_Spec spec;
    spec.program = test::Program_Path("tw_gen_silo");
    spec.arguments = {dir};
    spec.arguments.insert(spec.arguments.end(), words.begin(), words.end());
    spec.environment = test::Clean_Environment(home_.path(), "gentester");
    // Making 10,000 tickets takes about 50 s in a sanitizer build, and more
    // on a busy machine.
    spec.time_limit_seconds = 180;
    return test::Run_Program(spec);
  }
  std::string Silo(const std::string& name) const { return work_.path() + "/" + name; }

  // A built program run in the generator's HOME, so on the silo made last.
  test::Run_Result Program(const std::string& name, std::vector<std::string> words) {
    test::Run_Spec spec;
    spec.program = test::Program_Path(name);
    spec.arguments = std::move(words);
    spec.environment = test::Clean_Environment(home_.path(), "gentester");
    // Reading 10,000 tickets without the cache takes over a minute in a
    // sanitizer build on a busy machine.
    spec.time_limit_seconds = 180;
    return test::Run_Program(spec);
  }

  // A context on Dir with its configuration read and the reader lock held.
  std::unique_ptr<Client_Context_R> Reader(const std::string& dir) {
    // Sets up in this process what the ticket and cache functions need. The lock call gets no
    // path, only the context and a label, so Silo_Root has to be set before it.
    auto ctx = std::make_unique<Client_Context_R>();
    ctx->Program_Name = "tidewell";
    ctx->Silo_Set = true;
    ctx->Silo_Root = dir;
    silo_meta::Parse_Config(dir + "/meta/config.json", ctx->Config);
    ctx->Config_Loaded = true;
    ctx->Attach_New_Message_Handler();
    inner_lock::ops::Lock_Silo_R(*ctx, "check");
    return ctx;
  }

  // Name and content of every ticket and history file of Dir.
  static std::map<std::string, std::string> Data_Files(const std::string& dir) {
    // The folder name is part of the key so that a ticket's two files cannot overwrite each other
    // in the map. The map also sorts, which makes two results comparable although
    // directory_iterator gives entries in no fixed order.
    std::map<std::string, std::string> files;
    for (const char* kind : {"tickets", "history"}) {
      for (const auto& e : fs::directory_iterator(dir + "/data/" + kind)) {
        files[std::string(kind) + "/" + e.path().filename().string()] =
            misc::Read_Whole_File(e.path().string());
      }
    }
    return files;
  }

  // Covers code called inside the test process; the programs started as children get the same user
  // name through Clean_Environment instead.
  testing::Env_Guard user_{"USER", "gentester"};
  testing::Temp_Dir work_;
  testing::Temp_Dir home_;
};

// Reads the generated silo back through the library's own readers, first the ticket and history
// files, then the cache buckets, so a format the programs could not read fails here. The 250
// tickets are enough for the every-hundredth pattern checked below to occur three times.
TEST_F(Gen_Silo_Test, MakesAConsistentSiloOfRealisticTickets) {
  const int count = 250;
  const std::string dir = Silo("s");
  const test::Run_Result run = Generate(dir, {std::to_string(count), "--threads", "3"});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  Silo_Config config;
  EXPECT_NO_THROW(silo_meta::Parse_Config(dir + "/meta/config.json", config));
  // previous_ticket_number must not be lower than the highest ticket number in the silo, since
  // numbering goes on from it.
  EXPECT_EQ(misc::Read_Whole_File(dir + "/meta/state.json"),
            "{\"tickets_issued\":250,\"previous_ticket_number\":250}\n");
  EXPECT_NE(misc::Read_Whole_File(home_.path() + "/.tidewell").find("\"active_silo\": \"" + dir),
            std::string::npos);

  EXPECT_EQ(config.acl.Creation_Stanzas.size(), 1U);
  EXPECT_EQ(config.acl.Ticket_Stanzas.size(), 1U);

  auto ctx = Reader(dir);
  EXPECT_NO_THROW(silo_meta::Parse_ACL_Ticket_Selectors(*ctx, ctx->Config));
  std::set<std::string> hot;
  std::set<std::string> zebrafish;
  for (int i = 1; i <= count; ++i) {
    // Numbers are filled with zeros to four digits: 1 becomes 0001 and 250 becomes 0250.
    const TNS number = To_TNS(misc::Pad(std::to_string(i), 4, true, '0'));
    SCOPED_TRACE(number.str());
    Ticket t;
    ASSERT_NO_THROW(ticket_ops::Read(*ctx, number, t));
    History_Vectors history;
    ASSERT_NO_THROW(ticket_ops::Read(*ctx, number, history));
    EXPECT_GE(t.TAGS.size(), 2U);
    EXPECT_LE(t.TAGS.size(), 3U);
    EXPECT_EQ(t.PROPERTIES.size(), 2U);
    EXPECT_GE(t.SUMMARY.str().size(), 640U);
    EXPECT_LE(t.SUMMARY.str().size(), 840U);
    EXPECT_GE(t.ENTRIES.size(), 1U);
    EXPECT_LE(t.ENTRIES.size(), 3U);
    // This has to be an ASSERT, because front() below is undefined on an empty history.
    ASSERT_GE(history.size(), 2U);
    EXPECT_LE(history.size(), 5U);
    EXPECT_EQ(history.front().CHANGE, Change_Type::CREATED);
    // Items must stand in order of time; two with the same timestamp are accepted.
    for (std::size_t h = 1; h < history.size(); ++h) {
      EXPECT_LE(history[h - 1].TIMESTAMP_8601, history[h].TIMESTAMP_8601);
    }
    for (const OLS& tag : t.TAGS) {
      if (tag.str() == "hot") hot.insert(number.str());
    }
    if (t.TITLE.str().find("zebrafish") != std::string::npos) zebrafish.insert(number.str());
  }
  // The tag is on tickets 1, 101 and 201; the next in that step, 301, is beyond the 250 made. The
  // title word marks the same tickets, so a tag selector and a title selector can be tried on one
  // known set.
  EXPECT_EQ(hot, (std::set<std::string>{"0001", "0101", "0201"}));
  EXPECT_EQ(zebrafish, hot);

  int seen = 0;
  // Last_Bucket is itself a valid bucket, hence the <=. Each bucket's file must be readable, and
  // each record in it must belong to that bucket and equal one made afresh from the ticket's own
  // files.
  for (int b = 0; b <= file_cache::Last_Bucket(*ctx); ++b) {
    UBS data;
    search_cache::File_Stamp stamp;
    ASSERT_TRUE(search_cache::Read_Cache_File(search_cache::Cache_File_Path(*ctx, b), data, stamp));
    const UBS failure = search_cache::Decode_Records(data, [&](TCR& r) {
      ++seen;
      EXPECT_EQ(file_cache::Cache_Bucket(*ctx, r.T.NUMBER), b);
      TCR one;
      search_cache::Make_Cache_Record(*ctx, r.T.NUMBER, one);
      EXPECT_TRUE(search_cache::Same_Record(r, one)) << r.T.NUMBER.str();
    });
    EXPECT_EQ(failure, "");
  }
  // The loop above checks just the records it finds, so a ticket left out of the cache shows up in
  // this count.
  EXPECT_EQ(seen, count);
}

// Compares whole outputs of two runs, one answered from the generated cache and one from the
// ticket files, so a wrong cache record that changes a row is caught. The last ticket, 10000, also
// brings in a number of five digits.
TEST_F(Gen_Silo_Test, ProgramsAcceptTheSiloAndListTheSameRowsWithAndWithoutTheCache) {
  // Enough tickets that listings are built and written on several threads.
  const std::string dir = Silo("s");
  ASSERT_EQ(Generate(dir, {"10000"}).exit_status, 0);
  const test::Run_Result vetter = Program("tw_vetter", {dir + "/meta/config.json"});
  EXPECT_EQ(vetter.out, "No errors reported.\n");
  EXPECT_EQ(vetter.exit_status, 0);

  // nocache prints this warning even with quiet, so it is put before the cached output to get the
  // text expected from the other run.
  const std::string disabled =
      "WARN Search cache disabled.  This will likely invalidate the cache so it will need "
      "manually rebuilding or undefined behaviour may occur (WRN505)\n";
  for (const std::string key : {"all", "g=hot", "t:zebrafish"}) {
    SCOPED_TRACE(key);
    const test::Run_Result cached = Program("tidewell", {"quiet", "lt", key, ""});
    const test::Run_Result files = Program("tidewell", {"quiet", "nocache", "lt", key, ""});
    EXPECT_EQ(cached.exit_status, 0);
    EXPECT_EQ(cached.err, "");
    EXPECT_NE(cached.out.find("0001 :: "), std::string::npos);
    EXPECT_EQ(disabled + cached.out, files.out);
  }
  const test::Run_Result count = Program("tidewell", {"quiet", "ct", "all", "g=hot"});
  const test::Run_Result counted = Program("tidewell", {"quiet", "nocache", "ct", "all", "g=hot"});
  // With position 0, rfind tests for a prefix. The number for g=hot is left open here; the next
  // check requires both runs to agree on it.
  EXPECT_EQ(count.out.rfind("Selector all matched  10000\nSelector g=hot matched  ", 0), 0u);
  EXPECT_EQ(disabled + count.out, counted.out);
}

// Silos a and b differ in thread count alone and must match; c has another seed and must differ,
// which shows that the seed has an effect. Only ticket and history files are compared.
TEST_F(Gen_Silo_Test, SameSeedGivesTheSameTicketsWhateverTheThreads) {
  ASSERT_EQ(Generate(Silo("a"), {"120", "--threads", "1", "--seed", "7"}).exit_status, 0);
  ASSERT_EQ(Generate(Silo("b"), {"120", "--threads", "5", "--seed", "7"}).exit_status, 0);
  ASSERT_EQ(Generate(Silo("c"), {"120", "--seed", "8"}).exit_status, 0);
  const auto a = Data_Files(Silo("a"));
  // 120 tickets with one ticket file and one history file each make 240, so the comparisons below
  // cannot pass on empty maps.
  EXPECT_EQ(a.size(), 240U);
  EXPECT_EQ(a, Data_Files(Silo("b")));
  EXPECT_NE(a, Data_Files(Silo("c")));
}

TEST_F(Gen_Silo_Test, RefusesBadArgumentsAndAnExistingDirectory) {
  // In turn: no count, a count that is no number, a negative one, a surplus word, and a thread
  // count that is no number. All share one directory name, as a refused run must not create it.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"ten"}, {"-5"}, {"10", "extra"}, {"10", "--threads", "x"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const test::Run_Result run = Generate(Silo("bad"), words);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err, "");
    EXPECT_FALSE(fs::exists(Silo("bad")));
  }
  // Even an empty directory is refused, and it must still be empty afterwards.
  fs::create_directory(Silo("there"));
  const test::Run_Result run = Generate(Silo("there"), {"10"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(fs::is_empty(Silo("there")));
}

}  // namespace
}  // namespace tw
