/*
 * Runs Apply_Srules on a fixed sample ticket and compares the exact texts and order of its tags
 * and properties with what each rule set should produce. A table pairs a configuration with the
 * expected lists; one loop applies it to a fresh sample, checks that the other fields compared are
 * unchanged, then applies it again to show that a second pass alters nothing.
 */
#include "tickets/srules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

using srules::Apply_Srules;

OLS_Vectors ols(std::initializer_list<const char*> texts) {
  OLS_Vectors out;
  for (const char* t : texts) out.push_back(To_OLS(t));
  return out;
}

Property_Vectors props(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Property_Vectors out;
  for (const auto& [k, v] : pairs) out.push_back({To_OLS(k), To_OLS(v)});
  return out;
}

// The exact texts, so that letter-case changes are seen.
std::vector<std::string> texts(const OLS_Vectors& v) {
  std::vector<std::string> out;
  for (const OLS& s : v) out.push_back(s.str());
  return out;
}
// Key and value are joined, so a change of case on either side, or of order, shows in one list.
std::vector<std::string> texts(const Property_Vectors& v) {
  std::vector<std::string> out;
  for (const Property& p : v) out.push_back(p.KEY.str() + "=" + p.VALUE.str());
  return out;
}

// Urgent and urgent, and owner and Owner, differ only in letter case, so the expected lists show
// which of two matching items was moved or recased. Each call builds a new ticket, which lets the
// tests use it as an untouched baseline.
Ticket sample() {
  Ticket t;
  t.NUMBER = To_TNS("A1");
  t.TITLE = To_OLS("printer jams");
  t.SUMMARY = To_MLS("paper everywhere");
  t.STATUS = Status::OPEN;
  t.TAGS = ols({"alpha", "printer", "Urgent", "beta", "urgent"});
  t.PROPERTIES = props({{"A", "1"},
                        {"owner", "x"},
                        {"priority", "high"},
                        {"B", "2"},
                        {"Owner", "y"},
                        {"deadline", "2024-01-05"}});
  t.ENTRIES.push_back({To_MLS("first"), 1, To_OLS("bob"), false});
  return t;
}

TEST(Srules, Empty_Rules_Change_Nothing) {
  Ticket t = sample();
  Apply_Srules(Silo_Config{}, t);
  EXPECT_EQ(texts(t.TAGS), texts(sample().TAGS));
  EXPECT_EQ(texts(t.PROPERTIES), texts(sample().PROPERTIES));
  EXPECT_EQ(t, sample());
}

TEST(Srules, Rules_Table) {
  struct Case {
    const char* name;
    Silo_Config config;
    std::vector<std::string> tags;
    std::vector<std::string> properties;
  };
  // Expected lists for the side that a case's rules must leave alone.
  const std::vector<std::string> tags0 = texts(sample().TAGS);
  const std::vector<std::string> props0 = texts(sample().PROPERTIES);
  std::vector<Case> cases;
  {
    // Both Printer and PRINTER match the tag printer, and the earlier entry gives the spelling.
    // URGENT recases both matching tags, without merging them, and Gamma adds nothing.
    Case c{"tag case, first entry wins", {}, {}, props0};
    c.config.srules_t_case = ols({"Printer", "PRINTER", "URGENT", "Gamma"});
    c.tags = {"alpha", "Printer", "URGENT", "beta", "URGENT"};
    cases.push_back(c);
  }
  {
    // The entry urgent takes the earliest match, Urgent, to the front with its own spelling; the
    // later urgent stays behind printer. The entry missing matches no tag and is passed over.
    Case c{"tag priority moves one tag per entry, in its own text", {}, {}, props0};
    c.config.srules_t_priority = ols({"urgent", "missing", "BETA"});
    c.tags = {"Urgent", "beta", "alpha", "printer", "urgent"};
    cases.push_back(c);
  }
  {
    // The moved tag appears as Beta, so recasing and moving combine. Listing urgent twice brings
    // up both tags, in their original order.
    Case c{"tag priority sees recased tags", {}, {}, props0};
    c.config.srules_t_case = ols({"Beta"});
    c.config.srules_t_priority = ols({"beta", "urgent", "urgent"});
    c.tags = {"Beta", "Urgent", "urgent", "alpha", "printer"};
    cases.push_back(c);
  }
  {
    Case c{"key case leaves values", {}, tags0, {}};
    c.config.srules_pk_case = ols({"Deadline", "OWNER"});
    c.properties = {"A=1", "OWNER=x", "priority=high", "B=2", "OWNER=y", "Deadline=2024-01-05"};
    cases.push_back(c);
  }
  {
    // The value lists are found although their keys are spelt PRIORITY and owner. Then high
    // becomes High and y becomes Y, while x is not in the owner list and stays.
    Case c{"value case follows the recased key", {}, tags0, {}};
    c.config.srules_pk_case = ols({"Priority", "Owner"});
    Insert(c.config.srules_pkv_case, To_OLS("PRIORITY"), ols({"High", "Low"}));
    Insert(c.config.srules_pkv_case, To_OLS("owner"), ols({"Y"}));
    c.properties = {"A=1", "Owner=x", "Priority=High", "B=2", "Owner=Y", "deadline=2024-01-05"};
    cases.push_back(c);
  }
  {
    // A value list only recases a match and never substitutes an entry: A keeps 1 although 2 is
    // listed first, and high is not turned into Low.
    Case c{"value not in the list keeps its case", {}, tags0, {}};
    Insert(c.config.srules_pkv_case, To_OLS("priority"), ols({"Low"}));
    Insert(c.config.srules_pkv_case, To_OLS("A"), ols({"2", "1"}));
    c.properties = props0;
    cases.push_back(c);
  }
  {
    // OWNER moves owner=x only; Owner=y keeps its place among the properties left over, which
    // follow in their old order.
    Case c{"key priority moves the first property per entry", {}, tags0, {}};
    c.config.srules_pk_priority = ols({"OWNER", "nothing", "b"});
    c.properties = {"owner=x", "B=2", "A=1", "priority=high", "Owner=y", "deadline=2024-01-05"};
    cases.push_back(c);
  }
  {
    // The second owner entry finds the property the first one left, so Owner=y lands after the
    // deadline.
    Case c{"a key listed twice moves two properties", {}, tags0, {}};
    c.config.srules_pk_case = ols({"Owner"});
    c.config.srules_pk_priority = ols({"owner", "deadline", "owner"});
    c.properties = {"Owner=x", "deadline=2024-01-05", "Owner=y", "A=1", "priority=high", "B=2"};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ticket t = sample();
    Apply_Srules(c.config, t);
    EXPECT_EQ(texts(t.TAGS), c.tags);
    EXPECT_EQ(texts(t.PROPERTIES), c.properties);
    EXPECT_EQ(t.NUMBER, sample().NUMBER);
    // Compared through str() so that a change of letter case would be seen too.
    EXPECT_EQ(t.TITLE.str(), sample().TITLE.str());
    EXPECT_EQ(t.SUMMARY, sample().SUMMARY);
    EXPECT_EQ(t.STATUS, sample().STATUS);
    EXPECT_EQ(t.ENTRIES, sample().ENTRIES);

    // Duplicates make this worth checking: with Urgent already in front, the entry urgent must
    // pick it again and not swap in the later urgent.
    Apply_Srules(c.config, t);  // idempotent
    EXPECT_EQ(texts(t.TAGS), c.tags);
    EXPECT_EQ(texts(t.PROPERTIES), c.properties);
  }
}

}  // namespace
}  // namespace tw
