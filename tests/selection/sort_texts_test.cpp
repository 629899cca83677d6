/*
 * Checks the texts that tickets are sorted by: each sort key turns a ticket into a string, and
 * comparing those strings must give the wanted order. Tickets, sort specs and history items are
 * built in memory, so no silo is read. sort_text gets a working copy, a styled ticket and the
 * first and last history items, and the tests pin down which of them each selector reads. The
 * closing tests compare neighbours in ascending lists, which checks the number encodings by the
 * order they produce.
 */
#include "selection/sort_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw {
namespace {

using S = Sort_Selector;

// Properties keep the given order and repeated keys, which the duplicate cases rely on. Tests that
// look at the number overwrite the fixed 0042.
Ticket with_properties(std::vector<std::pair<std::string, std::string>> properties) {
  Ticket t;
  t.NUMBER = To_TNS("0042");
  for (const auto& [key, value] : properties) {
    t.PROPERTIES.push_back(Property{To_OLS(key), To_OLS(value)});
  }
  return t;
}

// Without a key argument KEY keeps its default. Selectors that read a named property (V_PKV,
// U_NUMERIC, P_STRING, M_MULTI) are given one.
Sort_Spec key(S selector, const char* key = nullptr) {
  Sort_Spec spec;
  spec.SELECTOR = selector;
  if (key) spec.KEY = To_OLS(key);
  return spec;
}

// Deadline, Scheduled and Review compete and the least date wins; other keys such as "Other" are
// not read. Key case is ignored, and of two properties with the same key the first counts:
// 2023-01-01 beats the smaller 2020-01-01 behind it. A ticket without a usable date gets
// 9999-99-99, which sorts it behind the dated ones.
TEST(Sort_Texts, Sort_Date_Value_Is_The_Least_Date_Or_Far_Future) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> properties;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "9999-99-99"},
      {{{"Deadline", "2024-05-01"}, {"Review", "2024-03-02"}}, "2024-03-02"},
      {{{"Scheduled", "soon"}}, "9999-99-99"},
      {{{"scheduled", "2023-01-01"}, {"Scheduled", "2020-01-01"}}, "2023-01-01"},
      {{{"DEADLINE", "2025-12-31"}, {"Other", "2000-01-01"}}, "2025-12-31"},
      {{{"Review", "1999-01-01"}, {"Deadline", "2024-01-01"}, {"Scheduled", "2022-06-30"}},
       "1999-01-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Sort_Date_Value(with_properties(c.properties)).str(), c.expected);
  }
  EXPECT_EQ(Far_Future_Date.str(), "9999-99-99");
}

TEST(Sort_Texts, Each_Key_Takes_Its_Text_From_The_Right_Ticket) {
  Silo_Config config;
  // Twelve values put "L" at position 12, so the working ticket's "l" must give "0012". That
  // covers the padding to four digits and shows that the case of both key and value is ignored.
  Insert(config.vrules_pkv_values, To_OLS("priority"),
         {To_OLS("a"), To_OLS("b"), To_OLS("c"), To_OLS("d"), To_OLS("e"), To_OLS("f"), To_OLS("g"),
          To_OLS("h"), To_OLS("i"), To_OLS("j"), To_OLS("k"), To_OLS("L")});
  // "T9" becomes "T000000009": the letter stays and the digit run is padded to nine places. The
  // Deadline differs from the working copy's 1900-01-01, so a date selector reading the wrong
  // ticket shows up at once.
  Ticket styled = with_properties({{"Deadline", "2024-05-01"}, {"Review", "2024-03-02"}});
  styled.NUMBER = To_TNS("T9");
  styled.TITLE = To_OLS("MixedCase Title");
  styled.STATUS = Status::WAITING;
  // The working copy carries what only custom keys read: here it differs
  // from the styled ticket on purpose.
  Ticket working = with_properties({{"Deadline", "1900-01-01"},
                                    {"Priority", "l"},
                                    {"Size", "16#FF#"},
                                    {"Name", "MixedCase"},
                                    {"Version", "Release 2.10 beta"},
                                    {"Opened", "2023-04-05"}});
  History_Item first;
  first.TIMESTAMP_8601 = "2023-04-05 10:11:12";
  History_Item last;
  last.TIMESTAMP_8601 = "2024-01-02 03:04:05";

  struct Case {
    Sort_Spec spec;
    std::string expected;
  };
  // U_NUMERIC reads "16#FF#" as a based number, 255, and falls back to the text of 0 both for a
  // value that is no number and for a missing property. P_STRING lowers the case, M_MULTI keeps it
  // and pads the numbers. A missing property gives an empty text for these two.
  const std::vector<Case> cases = {
      {key(S::N_NUMBER), "T000000009"},
      {key(S::T_TITLE), "MixedCase Title"},
      {key(S::S_STATUS), "2"},
      {key(S::D_DEADLINE), "2024-05-01"},
      {key(S::H_SCHEDULED), "9999-99-99"},
      {key(S::R_REVIEW), "2024-03-02"},
      {key(S::F_FIRST_HISTORY), "2023-04-05 10:11:12"},
      {key(S::L_LAST_HISTORY), "2024-01-02 03:04:05"},
      {key(S::E_EARLIEST), "2024-03-02"},
      {key(S::V_PKV, "PRIORITY"), "0012"},
      {key(S::U_NUMERIC, "size"), numeric_sort_text(255)},
      {key(S::U_NUMERIC, "name"), numeric_sort_text(0)},
      {key(S::U_NUMERIC, "missing"), numeric_sort_text(0)},
      {key(S::P_STRING, "name"), "mixedcase"},
      {key(S::P_STRING, "opened"), "2023-04-05"},
      {key(S::P_STRING, "missing"), ""},
      {key(S::M_MULTI, "version"), "Release 000000002 000000010 beta"},
      {key(S::M_MULTI, "missing"), ""},
  };
  for (const auto& c : cases) {
    // The selector's enum value indexes the letters, so their order has to follow the enum for the
    // trace to name the right key.
    SCOPED_TRACE(std::string(1, Sort_Selector_Letters[static_cast<int>(c.spec.SELECTOR)]) +
                 c.spec.KEY.str());
    EXPECT_EQ(sort_text(c.spec, config, working, styled, first, last), c.expected);
  }

  Sort_Spec_Vectors rule = {key(S::S_STATUS), key(S::T_TITLE)};
  rule[1].INVERTED = true;  // inversion leaves the text alone
  EXPECT_EQ(sort_texts(rule, config, working, styled, first, last),
            (UBS_Vectors{"2", "MixedCase Title"}));
  // One text comes out per spec, in rule order, so an empty rule yields no texts at all.
  EXPECT_TRUE(sort_texts({}, config, working, styled, first, last).empty());
}

// Positions count from one, which leaves 0 free for whatever has no position. In ascending order
// such tickets come before those with a listed value.
TEST(Sort_Texts, Pkv_Position_Is_Zero_Outside_The_List) {
  Silo_Config config;
  Insert(config.vrules_pkv_values, To_OLS("priority"), {To_OLS("High"), To_OLS("Low")});
  const Ticket none;
  const History_Item h;
  struct Case {
    std::string value;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"high", "0001"}, {"LOW", "0002"}, {"middle", "0000"}}) {
    SCOPED_TRACE(c.value);
    const Ticket w = with_properties({{"Priority", c.value}});
    EXPECT_EQ(sort_text(key(S::V_PKV, "priority"), config, w, none, h, h), c.expected);
  }
  // Two more ways to reach zero: the ticket lacks the property, or the property is there but no
  // value list is configured for its key.
  EXPECT_EQ(sort_text(key(S::V_PKV, "priority"), config, none, none, h, h), "0000");
  EXPECT_EQ(sort_text(key(S::V_PKV, "unlisted"), config, with_properties({{"unlisted", "x"}}), none,
                      h, h),
            "0000");
}

TEST(Sort_Texts, Status_Digits_Put_Duplicate_Merged_Abandoned_Last) {
  const std::vector<Status> expected_order = {Status::NNEW,      Status::OPEN,   Status::WAITING,
                                              Status::DEFERRED,  Status::DONE,   Status::CANCELLED,
                                              Status::DUPLICATE, Status::MERGED, Status::GAVEUP};
  Silo_Config config;
  const History_Item h;
  std::vector<std::string> texts;
  for (Status s : expected_order) {
    Ticket t;
    t.STATUS = s;
    texts.push_back(sort_text(key(S::S_STATUS), config, t, t, h, h));
  }
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  // is_sorted accepts equal neighbours. In a sorted list equal texts stand side by side, so
  // finding no such pair proves that all the statuses have distinct texts.
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
}

TEST(Sort_Texts, Natural_Order_Text_Splits_Words_And_Numbers) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // A word made of digits alone is padded to nine places, while "3rd" and "abc7" stay as they are.
  // Other characters, including the minus sign and the byte E9, separate words, and a run of them
  // gives one space. Beyond nine significant digits the text is a colon, the digit count in nine
  // places, then the digits; leading zeros are dropped before counting, so 00001234567890 counts
  // ten.
  const std::vector<Case> cases = {
      {"Release 2.10 beta", "Release 000000002 000000010 beta"},
      {"3rd floor", "3rd floor"},
      {"abc7", "abc7"},
      {"  -7", "000000007"},
      {"-- ..", ""},
      {"", ""},
      {"a,b;;c", "a b c"},
      {"007", "000000007"},
      {"000", "000000000"},
      {"123456789", "123456789"},
      {"1234567890",
       ":000000010"
       "1234567890"},
      {"00001234567890",
       ":000000010"
       "1234567890"},
      {"v\xE9x", "v x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(natural_order_text(c.value), c.expected);
  }
}

// Values listed in ascending order must give strictly ascending texts.
TEST(Sort_Texts, Numbers_Order_By_Value) {
  // The least 32-bit value is written as a subtraction because 2147483648 does not fit a 32-bit
  // int. Negative numbers must rise towards zero, so -1000 comes before -5.
  const std::vector<std::int32_t> numbers = {
      -2147483647 - 1, -1000, -5, -3, -1, 0, 1, 42, 999999999, 1000000000, 2147483647};
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    SCOPED_TRACE(numbers[i]);
    EXPECT_LT(numeric_sort_text(numbers[i - 1]), numeric_sort_text(numbers[i]));
  }

  // A colon follows "9" in ASCII, so ten digits sort after nine, and the digit count then ranks
  // longer numbers. Letters follow the colon, which puts "v a" last.
  const std::vector<std::string> multi = {
      "v 9",           "v 10",           "v 999999999",      "v 1000000000",
      "v 99999999999", "v 100000000000", "v 100000000000 a", "v a"};
  for (std::size_t i = 1; i < multi.size(); ++i) {
    SCOPED_TRACE(multi[i]);
    EXPECT_LT(natural_order_text(multi[i - 1]), natural_order_text(multi[i]));
  }

  // Numbers without letters come first, by value rather than by text: "1" before "0002". Digit
  // runs between letters count by value too, so "T9X" precedes "T10A".
  const std::vector<std::string> tickets = {"1",          "0002", "9999", "10000", "999999999",
                                            "1000000000", "A9",   "A10",  "T9X",   "T10A"};
  for (std::size_t i = 1; i < tickets.size(); ++i) {
    SCOPED_TRACE(tickets[i]);
    EXPECT_LT(ticket_number_sort_text(To_TNS(tickets[i - 1])),
              ticket_number_sort_text(To_TNS(tickets[i])));
  }
}

}  // namespace
}  // namespace tw
