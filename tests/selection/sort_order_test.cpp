/*
 * Checks the ordering of selected tickets at three levels: whole rule texts, hand-filled sort
 * texts, and the merging of separately sorted parts. Rule tests parse a rule, let sort_texts
 * derive a row's SORT_VALUES from ticket fields, then call sort_selection. The comparison works on
 * those stored texts, so they must be filled for the same rule before sorting. Rows whose texts
 * tie are expected in ascending ticket-number order, also under an inverted rule. Generated rows
 * use fixed seeds, so a failure repeats.
 */
#include "selection/sort_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "selection/sort_rules.hpp"
#include "selection/sort_texts.hpp"

namespace tw {
namespace {

struct Sample {
  std::string number;
  std::string title;
  Status status;
  std::vector<std::pair<std::string, std::string>> properties;
  std::string first;
  std::string last;
};

// Five tickets that differ on every key; listed out of number order.
const std::vector<Sample> k_samples = {
    {"0001",
     "beta",
     Status::OPEN,
     {{"Deadline", "2024-05-01"}, {"Priority", "Low"}, {"Size", "-3"}, {"Version", "v 10"}},
     "2023-01-05 00:00:00",
     "2024-02-01 00:00:00"},
    {"10000",
     "gamma",
     Status::DUPLICATE,
     {{"Deadline", "2023-01-01"}, {"Size", "abc"}},
     "2023-01-02 00:00:00",
     "2024-04-01 00:00:00"},
    {"0002",
     "Alpha",
     Status::NNEW,
     {{"Scheduled", "2024-01-01"},
      {"Priority", "High"},
      {"Size", "1000000000"},
      {"Version", "v 9"}},
     "2023-01-01 00:00:00",
     "2024-03-01 00:00:00"},
    {"0010",
     "alpha",
     Status::GAVEUP,
     {{"Deadline", "2024-05-01"},
      {"Review", "2023-12-01"},
      {"Priority", "Medium"},
      {"Size", "-5"},
      {"Version", "v.9"}},
     "2023-01-03 00:00:00",
     "2024-01-01 00:00:00"},
    {"0003",
     "Beta",
     Status::OPEN,
     {{"Priority", "High"}, {"Size", "999999999"}, {"Version", "v 100"}},
     "2023-01-04 00:00:00",
     "2024-02-01 00:00:00"},
};

// Builds the row as a selection would hand it to the sort. The rule given here must be the one
// later passed to sort_selection, because SORT_VALUES holds texts derived for that rule.
Selected_Ticket make_row(const Sample& s, const Sort_Spec_Vectors& rule, const Silo_Config& c) {
  Selected_Ticket row = Selected_Ticket_Init;
  Ticket& t = row.TH.T;
  t.NUMBER = To_TNS(s.number);
  t.TITLE = To_OLS(s.title);
  t.STATUS = s.status;
  for (const auto& [key, value] : s.properties) {
    t.PROPERTIES.push_back(Property{To_OLS(key), To_OLS(value)});
  }
  row.TH.H_FIRST.TIMESTAMP_8601 = s.first;
  row.TH.H_LAST.TIMESTAMP_8601 = s.last;
  // Comes last because the texts are taken from the properties and time stamps filled in above.
  row.SORT_VALUES = sort_texts(rule, c, t, t, row.TH.H_FIRST, row.TH.H_LAST);
  return row;
}

std::vector<std::string> numbers_of(const Selected_Tickets_Vectors& rows) {
  std::vector<std::string> numbers;
  for (const auto& row : rows) numbers.push_back(row.TH.T.NUMBER.str());
  return numbers;
}

class Sort_Order_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The position in this list gives the rank for the v selector: High before Medium before Low.
    // The lower-case key still has to match the samples' "Priority" property.
    Insert(ctx.Config.vrules_pkv_values, To_OLS("priority"),
           {To_OLS("High"), To_OLS("Medium"), To_OLS("Low")});
  }
  // Parses the rule once and uses the result for both the row texts and the sort. Rows enter in
  // k_samples order, which is not number order, so ties must really be put in order.
  std::vector<std::string> sorted(const std::string& rule_text) {
    const Sort_Spec_Vectors rule = Parse_Sort_Rule(ctx, rule_text);
    Selected_Tickets_Vectors rows;
    for (const Sample& s : k_samples) rows.push_back(make_row(s, rule, ctx.Config));
    sort_selection(rows, rule);
    return numbers_of(rows);
  }
  Client_Context_R ctx;
};

// Tickets without a date sort last under d, h, r and e, and inversion brings them to the front: !d
// starts with 0002 and 0003. Inversion leaves ties alone: 0001 and 0003 are both OPEN and keep
// that order under s and !s.
TEST_F(Sort_Order_Test, Each_Letter_Inversion_And_Custom_Key_Orders_The_Rows) {
  struct Case {
    std::string rule;
    std::vector<std::string> expected;
  };
  // Size separates text from numeric order: psize: puts "1000000000" before "999999999", while
  // usize: reverses them and places "abc" between -3 and 999999999. Version shows m comparing
  // digits inside a text by value: 9, 10, 100. There "v 9" and "v.9" tie, which mversion:!n proves
  // by swapping 0002 and 0010. Under e, ticket 0010 is placed by its review date 2023-12-01, not
  // its later deadline. Titles sort by bytes: Alpha, Beta, alpha, beta, gamma.
  const std::vector<Case> cases = {
      {"", {"0001", "0002", "0003", "0010", "10000"}},
      {"n", {"0001", "0002", "0003", "0010", "10000"}},
      {"!n", {"10000", "0010", "0003", "0002", "0001"}},
      {"t", {"0002", "0003", "0010", "0001", "10000"}},
      {"s", {"0002", "0001", "0003", "10000", "0010"}},
      {"!s", {"0010", "10000", "0001", "0003", "0002"}},
      {"st", {"0002", "0003", "0001", "10000", "0010"}},
      {"s!t", {"0002", "0001", "0003", "10000", "0010"}},
      {"d", {"10000", "0001", "0010", "0002", "0003"}},
      {"!d", {"0002", "0003", "0001", "0010", "10000"}},
      {"h", {"0002", "0001", "0003", "0010", "10000"}},
      {"r", {"0010", "0001", "0002", "0003", "10000"}},
      {"f", {"0002", "10000", "0010", "0003", "0001"}},
      {"l", {"0010", "0001", "0003", "0002", "10000"}},
      {"~l", {"10000", "0002", "0001", "0003", "0010"}},
      {"e", {"10000", "0010", "0002", "0001", "0003"}},
      {"vpriority:", {"10000", "0002", "0003", "0010", "0001"}},
      {"!vPriority:", {"0001", "0010", "0002", "0003", "10000"}},
      {"usize:", {"0010", "0001", "10000", "0003", "0002"}},
      {"!usize:", {"0002", "0003", "10000", "0001", "0010"}},
      {"psize:", {"0001", "0010", "0002", "0003", "10000"}},
      {"mversion:", {"10000", "0002", "0010", "0001", "0003"}},
      {"mversion:!n", {"10000", "0010", "0002", "0001", "0003"}},
      {"pmissing:", {"0001", "0002", "0003", "0010", "10000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(sorted(c.rule), c.expected);
  }
}

TEST(Sort_Order, Compare_Sort_Values_Reads_Only_The_Texts) {
  Selected_Ticket a;
  Selected_Ticket b;
  a.SORT_VALUES = {"x", "a"};
  b.SORT_VALUES = {"x", "b"};
  // Two default specs, not inverted. The first texts are equal, so the second pair decides.
  Sort_Spec_Vectors rule(2);
  EXPECT_TRUE(Compare_Sort_Values(rule, a, b));
  EXPECT_FALSE(Compare_Sort_Values(rule, b, a));
  // A row never precedes itself; sorting algorithms need such a strict comparison.
  EXPECT_FALSE(Compare_Sort_Values(rule, a, a));
  // Inversion belongs to a single spec: only the comparison of the second texts turns round.
  rule[1].INVERTED = true;
  EXPECT_TRUE(Compare_Sort_Values(rule, b, a));
  EXPECT_FALSE(Compare_Sort_Values(rule, a, b));
  // With no specs nothing is compared, although both rows still hold texts, so the rows tie.
  EXPECT_FALSE(Compare_Sort_Values({}, a, b));
  // Byte order: letter case counts, a prefix first.
  a.SORT_VALUES = {"B"};
  b.SORT_VALUES = {"a"};
  EXPECT_TRUE(Compare_Sort_Values(Sort_Spec_Vectors(1), a, b));
  a.SORT_VALUES = {"ab"};
  b.SORT_VALUES = {"a"};
  EXPECT_TRUE(Compare_Sort_Values(Sort_Spec_Vectors(1), b, a));
}

// The expected order is not plain text order, which would start with "0100". Numbers without
// letters come first by value (7, 99, 100), then A1, then the T numbers; T010 precedes T10 though
// both hold the value 10.
TEST(Sort_Order, Ties_Come_Out_In_Ticket_Number_Order_Every_Time) {
  const std::vector<std::string> numbers = {"T10", "0100", "T9", "99", "A1", "7", "T010"};
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    Sort_Spec_Vectors rule(1);
    rule[0].INVERTED = inverted;
    Selected_Tickets_Vectors rows;
    for (const auto& n : numbers) {
      Selected_Ticket row;
      row.TH.T.NUMBER = To_TNS(n);
      row.SORT_VALUES = {"same"};
      rows.push_back(row);
    }
    sort_selection(rows, rule);
    EXPECT_EQ(numbers_of(rows),
              (std::vector<std::string>{"7", "99", "0100", "A1", "T9", "T010", "T10"}));
  }
}

// Rows with short random texts over a few bytes (zero bytes, prefixes and
// equal texts included) under random rules: every neighbour pair of the
// result is in Compare_Sort_Values order, ties in ticket-number order.
TEST(Sort_Order, Sorting_Agrees_With_Compare_Sort_Values) {
  std::uint32_t seed = 99;
  // A small linear congruential generator; unsigned overflow wraps by definition. The upper bits
  // are used because the low bits of such a generator repeat after short periods.
  auto next = [&](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string. The literal is split so that "ab" is not read as more hex digits of \x01.
  const std::string bytes(
      "\0\x01"
      "ab\xff",
      5);
  for (int round = 0; round < 50; ++round) {
    // Zero to three specs; with zero, all rows tie and the ticket number alone decides.
    Sort_Spec_Vectors rule(next(4));
    for (Sort_Spec& spec : rule) spec.INVERTED = next(2) == 1;
    Selected_Tickets_Vectors rows;
    for (int i = 0; i < 40; ++i) {
      Selected_Ticket row;
      // 7 and 40 share no factor, so the numbers 1 to 40 each occur once, out of order: i = 1
      // gives 8, i = 6 gives 3.
      row.TH.T.NUMBER = To_TNS(std::to_string(i * 7 % 40 + 1));
      for (std::size_t k = 0; k < rule.size(); ++k) {
        std::string text;
        for (std::uint32_t n = next(3); n > 0; --n) text += bytes[next(5)];
        row.SORT_VALUES.push_back(text);
      }
      rows.push_back(row);
    }
    sort_selection(rows, rule);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      SCOPED_TRACE(round);
      ASSERT_FALSE(Compare_Sort_Values(rule, rows[i], rows[i - 1]));
      // Neither row precedes the other, so this is a tie. Numbers are compared as integers because
      // as text "10" would come before "9".
      if (!Compare_Sort_Values(rule, rows[i - 1], rows[i])) {
        ASSERT_LT(std::stoi(rows[i - 1].TH.T.NUMBER.str()), std::stoi(rows[i].TH.T.NUMBER.str()));
      }
    }
  }
}

TEST(Sort_Order, Zero_And_One_Row_Are_Left_Alone) {
  Selected_Tickets_Vectors rows;
  sort_selection(rows, {});
  EXPECT_TRUE(rows.empty());
  Selected_Ticket row;
  row.TH.T.NUMBER = To_TNS("5");
  rows.push_back(row);
  sort_selection(rows, {});
  EXPECT_EQ(rows, (Selected_Tickets_Vectors{row}));
}

// A listing of 100,000 tickets: the result is a permutation in key order
// with ties by number, and the rows keep their content.
TEST(Sort_Order, Sorts_A_Large_Selection) {
  Silo_Config config;
  Sort_Spec spec;
  // The same spec that "!usize:" parses to, built by hand so that no context is needed.
  spec.SELECTOR = Sort_Selector::U_NUMERIC;
  spec.KEY = To_OLS("size");
  spec.INVERTED = true;

  constexpr int k_rows = 100000;
  Selected_Tickets_Vectors rows;
  rows.reserve(k_rows);
  std::uint32_t seed = 12345;
  for (int i = 0; i < k_rows; ++i) {
    seed = seed * 1103515245u + 12345u;
    Selected_Ticket row;
    row.TH.T.NUMBER = To_TNS(std::to_string(i + 1));
    // The remainder lies in 0 to 2000, so sizes run from -1000 to 1000. With 100,000 rows over at
    // most 2001 values, ties are certain.
    row.TH.T.PROPERTIES.push_back(Property{
        To_OLS("Size"), To_OLS(std::to_string(static_cast<int>(seed >> 16) % 2001 - 1000))});
    // Keeps the row's original index, which the checks below use to recognise it after the sort.
    row.TH.E_COUNT = i;
    row.SORT_VALUES = sort_texts({spec}, config, row.TH.T, row.TH.T, row.TH.H_FIRST, row.TH.H_LAST);
    rows.push_back(std::move(row));
  }
  sort_selection(rows, {spec});

  ASSERT_EQ(rows.size(), static_cast<std::size_t>(k_rows));
  std::vector<bool> seen(k_rows, false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int index = rows[i].TH.E_COUNT;
    // With the size unchanged and no index seen twice, each row must be present exactly once.
    ASSERT_FALSE(seen[index]);
    seen[index] = true;
    ASSERT_EQ(rows[i].TH.T.NUMBER.str(), std::to_string(index + 1));
    if (i == 0) continue;
    const int size = std::stoi(rows[i].TH.T.PROPERTIES[0].VALUE.str());
    const int previous = std::stoi(rows[i - 1].TH.T.PROPERTIES[0].VALUE.str());
    // Descending, because the spec is inverted.
    ASSERT_LE(size, previous);
    if (size == previous) {
      ASSERT_LT(rows[i - 1].TH.E_COUNT, rows[i].TH.E_COUNT);
    }
  }
}

// Parts long enough that the merge is cut into slices on several threads:
// the places equal those of the same rows sorted as one part.
TEST(Sort_Order, LongMergesGiveTheOrderOfOneSort) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Shifting by 8 leaves 24 bits, enough to reach 99999, which 16 bits could not.
    return (seed >> 8) % 100000;
  };
  std::vector<Selected_Tickets_Vectors> parts(3);
  Selected_Tickets_Vectors all;
  // Maps an index in the joined list back to its part and the index there: 25000 belongs to part
  // 2, index 1000.
  std::vector<Row_Place> where;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (std::size_t i = 0; i < 12000; ++i) {
      Selected_Ticket row;
      row.TH.T.NUMBER = To_TNS(std::to_string(next()));  // repeats across parts on purpose
      parts[p].push_back(row);
      all.push_back(row);
      where.push_back({p, i});
    }
  }
  std::vector<Keyed_Places> keys;
  // The rule is empty, so ticket numbers alone order the rows. Parts go in as drawn, unsorted, and
  // p lets each place name its part.
  for (std::size_t p = 0; p < parts.size(); ++p) keys.push_back(Sorted_Part_Keys(parts[p], p, {}));
  const Row_Places merged = Merge_Sorted_Keys(keys);
  // Everything is one part here, so Index points into the joined list and is translated through
  // the table below.
  const Row_Places single = Merge_Sorted_Keys({Sorted_Part_Keys(all, 0, {})});
  ASSERT_EQ(merged.size(), single.size());
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const Row_Place expected = where[single[i].Index];
    // Comparing places rather than numbers also shows whether rows with equal numbers come out in
    // the same order both ways.
    ASSERT_EQ(merged[i].Part, expected.Part) << i;
    ASSERT_EQ(merged[i].Index, expected.Index) << i;
  }
}

}  // namespace
}  // namespace tw
