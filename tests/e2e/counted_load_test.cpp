// A tidewell run that keeps INFORMATION messages but whose operation needs
// only some of the search cache (or streams it) counts the bucket files'
// records instead of loading them; what it prints must be exactly what the
// full load prints. A run at level DEBUG still loads every bucket as before,
// so its output without the DEBUG lines is the reference: each command runs
// on two identical copies of a generated silo, once each way, and the two
// outputs must be equal line for line once durations are masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_silo.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string without_debug(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("DEBG ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

class Counted_Load_Test : public test::Cli_Silo_Test {
 protected:
  void SetUp() override {
    const test::Run_Result made = Run("tw_gen_silo", {silo_, "73", "--seed", "5"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    for (const auto& entry : fs::directory_iterator(silo_ + "/data/tickets")) {
      numbers_.push_back(entry.path().stem().string());
    }
    std::sort(numbers_.begin(), numbers_.end());
    ASSERT_GE(numbers_.size(), 2U);
  }

  // Runs Words on a copy of the silo as it is, then on the silo itself at
  // level DEBUG, and compares the two.
  void Expect_Same_Output(const std::vector<std::string>& words) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const std::string copy = home_.path() + "/copy";
    fs::remove_all(copy);
    fs::copy(silo_, copy, fs::copy_options::recursive);
    const test::Run_Result counted = Tidewell(words);
    fs::remove_all(silo_);
    fs::rename(copy, silo_);
    const test::Run_Result full = Run("tidewell", words, "alice", {"TW_MESSAGELEVEL=DEBUG"});
    EXPECT_NE(counted.out.find("Search cache scanned  "), std::string::npos) << counted.out;
    EXPECT_EQ(test::Normalised(counted.out), without_debug(test::Normalised(full.out)));
    EXPECT_EQ(counted.err, full.err);
    EXPECT_EQ(counted.exit_status, full.exit_status);
  }

  std::vector<std::string> numbers_;
};

TEST_F(Counted_Load_Test, PrintsWhatTheFullLoadPrints) {
  const std::string& one = numbers_.front();
  const std::vector<std::vector<std::string>> commands = {
      {"showticket", one},      {"addtag", one, "benchtag"},
      {"showticket", one},      {"selecttickets", "g=hot", "n"},
      {"counttickets", "*"},    {"lt", "all", ""},
      {"lt", "g=benchtag", ""},
  };
  for (const auto& words : commands) Expect_Same_Output(words);
}

TEST_F(Counted_Load_Test, DamagedOrMissingBucketLoadsAsBefore) {
  std::vector<fs::path> buckets;
  for (const auto& entry : fs::directory_iterator(silo_ + "/meta")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("cache1_", 0) == 0 && fs::file_size(entry.path()) > 0) {
      buckets.push_back(entry.path());
    }
  }
  std::sort(buckets.begin(), buckets.end());
  ASSERT_GE(buckets.size(), 2U);
  // Each run's writeback writes the bucket anew, so it is harmed again for
  // every command: cut in the middle of a record, or gone.
  const std::vector<std::vector<std::string>> commands = {
      {"showticket", numbers_.back()},
      {"counttickets", "*"},
      {"addtag", numbers_.front(), "other"},
  };
  for (const auto& words : commands) {
    fs::resize_file(buckets[0], fs::file_size(buckets[0]) / 2);
    Expect_Same_Output(words);
    fs::remove(buckets[1]);
    Expect_Same_Output(words);
  }
}

}  // namespace
}  // namespace tw
