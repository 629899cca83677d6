/*
 * Checks which tickets a search key selects by sending key texts through the parser and the
 * matcher together. A parsed key is a list of groups: the terms within a group must all match, and
 * one matching group is enough. Most keys run against two fixture tickets, one filled and one
 * nearly bare, so a term and its negation can be told apart. Other tests build keys by hand or
 * check that comparing stops as soon as the result is settled.
 */
#include "selection/ticket_matching.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "silo/rules/search_key.hpp"

namespace tw {
namespace {

// Repeated property keys are kept as separate properties. Entries and attachments stay empty here,
// so a test that needs them adds them itself.
Ticket make_ticket(std::string_view number, std::string_view title, Status status,
                   std::vector<std::string> tags,
                   std::vector<std::pair<std::string, std::string>> properties,
                   std::string_view summary = "") {
  Ticket t;
  t.NUMBER = To_TNS(number);
  t.TITLE = To_OLS(title);
  t.STATUS = status;
  t.SUMMARY = To_MLS(summary);
  for (const auto& tag : tags) t.TAGS.push_back(To_OLS(tag));
  for (const auto& [k, v] : properties) t.PROPERTIES.push_back({To_OLS(k), To_OLS(v)});
  return t;
}

// The key is parsed with a default context and config, so nothing from a silo influences the
// result.
Parsed_Search_Key parse(const std::string& key) {
  Client_Context_R ctx;
  Silo_Config config;
  Parsed_Search_Key result;
  Parse_Search_Key(key, ctx, config, result);
  return result;
}

class Ticket_Matching : public ::testing::Test {
 protected:
  // A: open, two tags, two Deadline properties, an entry and an attachment
  // whose texts no key may see.
  Ticket a_ = [] {
    Ticket t = make_ticket("AB12", "Printer CRASHES", Status::OPEN, {"hardware", "urgent"},
                           {{"Deadline", "2024-01-01"}, {"Deadline", "2024-02-02"}},
                           "Line one\nsecond LINE");
    t.ENTRIES.push_back({To_MLS("hidden gem"), 1, To_OLS("bob"), false});
    t.ATTACHMENTS.push_back({"report.pdf", "x", 1, To_OLS("bob"), To_MLS("scan"), false});
    return t;
  }();
  // B: closed, no tags, no properties.
  Ticket b_ = make_ticket("CD34", "Scanner jam", Status::DONE, {}, {});
};

TEST_F(Ticket_Matching, Each_Term_Kind) {
  // After the selector, ":" looks for a part of the text, "=" for the whole and "^" for its start,
  // all ignoring case; "]" and "[" compare upwards and downwards, and "~" negates. A colon after
  // the text ends it, so another term can follow. "s:" matches no status, hence "~s:" matches both
  // tickets. "a:scan" finds B through its title, while A's attachment comment "scan" does not
  // count.
  struct Case {
    std::string key;
    bool a, b;
  } cases[] = {
      {"t:crash", true, false},
      {"t=printer crashes", true, false},
      {"u:line one", true, false},
      {"u:one\nsecond", true, false},  // the summary as one text
      {"n=ab12", true, false},
      {"n^c", false, true},
      {"s:o", true, false},
      {"s:x", false, true},
      {"s:", false, false},
      {"~s:", true, true},
      {"g=urgent", true, false},
      {"~g=urgent", false, true},
      {"~g:zzz", true, true},  // no tag matches, or no tags at all
      {"p=deadline", true, false},
      {"~p=deadline", false, true},
      {"p::", true, false},  // any property
      {"p:::2024", true, false},
      {"p=deadline:=2024-02-02", true, false},  // the second Deadline matches
      {"p=deadline:]2024-02-01", true, false},
      {"p=deadline:[2023-12-31", false, false},
      {"a:crash", true, false},
      {"a:ab1", true, false},      // number
      {"a:second", true, false},   // summary
      {"a:urg", true, false},      // tag
      {"a:deadl", true, false},    // property key
      {"a:02-02", true, false},    // property value
      {"a:gem", false, false},     // entries are not searched
      {"a:report", false, false},  // nor attachments
      {"a:scan", false, true},
      {"t:printer: s:o", true, false},
      {"t:printer: s:x", false, false},
      {"t:printer: or t:scanner", true, true},
      {"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key |" + c.key + "|");
    const Parsed_Search_Key key = parse(c.key);
    EXPECT_EQ(Ticket_Matches_Selector(key, a_), c.a);
    EXPECT_EQ(Ticket_Matches_Selector(key, b_), c.b);
  }
}

// A key without groups matches nothing, because no group can succeed. A group without terms
// matches everything, because no term can fail.
TEST_F(Ticket_Matching, Key_Shapes) {
  Parsed_Search_Key none;
  EXPECT_FALSE(Ticket_Matches_Selector(none, a_));
  Parsed_Search_Key empty_group;
  empty_group.Spec.push_back({});
  EXPECT_TRUE(Ticket_Matches_Selector(empty_group, a_));
  EXPECT_TRUE(Ticket_Matches_AND_Selector({}, b_));
  // No title contains "zzz", so only the All_Tickets flag can make this key match.
  Parsed_Search_Key all = parse("t:zzz");
  all.All_Tickets = true;
  EXPECT_TRUE(Ticket_Matches_Selector(all, b_));
}

TEST_F(Ticket_Matching, Short_Circuit_Keeps_Failing_Terms_Unreached) {
  // "t:" holds an empty SUBSTRING pattern, which fails when it is compared.
  EXPECT_THROW(Ticket_Matches_Selector(parse("t:"), a_), Constraint_Error);
  // The failed first term settles the group, so the failing second term is not compared.
  EXPECT_FALSE(Ticket_Matches_Selector(parse("t:zzz: t:"), a_));
  // A first group that matches settles the key, whereas in the next check it fails and the second
  // group has to be compared, which throws.
  EXPECT_TRUE(Ticket_Matches_Selector(parse("t:crash: or t:"), a_));
  EXPECT_THROW(Ticket_Matches_Selector(parse("t:zzz: or t:"), a_), Constraint_Error);

  // This record has a selector but no comparison, a state set up by hand here. Comparing a title
  // with it must raise the internal error instead of giving a result.
  Search_Record unset;
  unset.SEARCH_SELECTOR = Search_Selector::T_TITLE;
  try {
    Ticket_Matches_AND_Selector({unset}, a_);
    // FAIL leaves the test at once, so a call that does not throw cannot slip through to the later
    // checks.
    FAIL();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Shouldn't be here!  This is a bug (ERR041)");
  }
  // Status terms and key-less property terms without value never compare.
  unset.SEARCH_SELECTOR = Search_Selector::S_STATUS;
  EXPECT_FALSE(Ticket_Matches_AND_Selector({unset}, a_));
  unset.SEARCH_SELECTOR = Search_Selector::P_PROPERTY;
  EXPECT_TRUE(Ticket_Matches_AND_Selector({unset}, a_));
}

}  // namespace
}  // namespace tw
