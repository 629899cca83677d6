// The memo of token selections: a selection given from it sends and gives
// what the selection made anew gives, and no entry outlives a change of the
// records, the configuration or the asking user.
#include "selection/token_memo.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "selection/ticket_selection.hpp"
#include "support/listing_silo.hpp"
#include "support/selection_outcome.hpp"

namespace tw::ticket_selection {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Reader_Lock;
using test::Test_Cache;

const char* const k_config = R"(
  "srules_pk_case": ["Priority"],
  "acl_groups": {"staff": ["alice"]},
  "acl_ticket": [{"name": "Hidden", "notgroup": "staff", "selector": "g=secret",
                  "decision": ""},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

void add_tickets(const Listing_Silo& s) {
  for (int i = 1; i <= 40; ++i) {
    const std::string n = (i < 10 ? "000" : "00") + std::to_string(i);
    std::vector<std::string> tags = {i % 2 ? "odd" : "even"};
    if (i % 7 == 0) tags.push_back("secret");
    std::vector<std::pair<std::string, std::string>> props;
    if (i % 3 != 0) props.push_back({"Priority", i % 2 ? "high" : "Low"});
    if (i % 9 == 0) props.push_back({"Relates_To", "0001"});
    s.Add({n,
           "Ticket " + std::to_string(50 - i),
           Status::OPEN,
           tags,
           props,
           {Event{"2024-0" + std::to_string(1 + i % 9) + "-11 09:00:00"}}});
  }
}

struct Outcome {
  Token_Row_Vectors Rows;
  std::int32_t Invalid = 0;
  std::vector<std::string> Messages;   // "<label> <text>", times as "#"
  std::vector<std::string> Relations;  // the keys of each relations visit
  bool operator==(const Outcome&) const = default;
};

Outcome select(Client_Context_R& ctx, const std::string& key, const std::string& sort,
               bool skip_check = true) {
  ctx.Request.Search_Key = key;
  ctx.Request.Sort_Order = sort;
  ctx.Request.Skip_Cache_Check = skip_check;
  ctx.Config_Loaded = false;
  ctx.Message_Handler->Take_Messages();
  Outcome out;
  Selection_Options options;
  options.Records_Per_Worker = 7;  // on worker threads, as at scale
  out.Rows = *Token_Rows(ctx, options, [&](Property_Vectors& properties) {
    std::string keys;
    for (const Property& p : properties) keys += p.KEY.str() + ";";
    out.Relations.push_back(keys);
  });
  out.Invalid = ctx.Response.Invalid_Count;
  out.Messages = test::Messages_Of(ctx);
  return out;
}

class Token_Memo : public ::testing::Test {
 protected:
  Token_Memo() : silo(k_config) {
    add_tickets(silo);
    token_memo::Clear();
  }
  ~Token_Memo() override { token_memo::Clear(); }

  std::unique_ptr<Client_Context_R> context(const std::string& user = "alice") {
    auto ctx = silo.Context(user);
    ctx->Message_Handler->Set_Level(Message_Level::VERBOSE);
    return ctx;
  }

  Listing_Silo silo;
};

const std::pair<const char*, const char*> k_cases[] = {
    {"*", ""}, {"*", "!n"}, {"g=odd", "ppriority:"}, {"g=even", "e!t"}, {"g=nothing", ""}};

TEST_F(Token_Memo, GivesWhatTheSelectionMadeAnewGives) {
  Test_Cache cache(silo, true);
  auto ctx = context();
  for (const auto& [key, sort] : k_cases) {
    SCOPED_TRACE(std::string(key) + " / " + sort);
    const Outcome anew = select(*ctx, key, sort, false);  // with the stamp check: never kept
    EXPECT_EQ(token_memo::Entries(), 0u);
    const Outcome first = select(*ctx, key, sort);
    ASSERT_EQ(token_memo::Entries(), 1u);
    EXPECT_EQ(select(*ctx, key, sort), first);
    EXPECT_EQ(first, anew);
    EXPECT_EQ(token_memo::Entries(), 1u);
    token_memo::Clear();
  }
  const Outcome all = select(*ctx, "*", "");
  EXPECT_FALSE(all.Relations.empty());
  EXPECT_EQ(all.Messages.size(), 3u);
}

TEST_F(Token_Memo, ChangedRecordsConfigurationOrUserAreSeen) {
  Test_Cache cache(silo, true);
  auto ctx = context();
  const Outcome before = select(*ctx, "g=odd", "");
  EXPECT_EQ(select(*ctx, "g=odd", ""), before);

  // A ticket changed by this process.
  silo.Add({"0002", "Now odd", Status::OPEN, {"odd"}, {}, {Event{"2024-01-11 09:00:00"}}});
  {
    Reader_Lock lock(*ctx);
    cache.Cache().Update(*ctx, To_TNS("0002"));
  }
  const Outcome changed = select(*ctx, "g=odd", "");
  EXPECT_EQ(changed.Rows.size(), before.Rows.size() + 1);
  EXPECT_EQ(changed, select(*ctx, "g=odd", "", false));

  // Another user, whom the group does not hold: the secret tickets are hidden.
  auto bob = context("bob");
  const Outcome bobs = select(*bob, "g=odd", "");
  EXPECT_LT(bobs.Rows.size(), changed.Rows.size());
  EXPECT_EQ(select(*ctx, "g=odd", ""), changed);

  // A new configuration: bob joins the group.
  silo.Configure(std::regex_replace(k_config, std::regex(R"(\["alice"\])"), R"(["alice", "bob"])"));
  EXPECT_EQ(select(*bob, "g=odd", "").Rows, changed.Rows);
}

// An access rule naming a missing group reports it at every check, and
// selectors naming the user or validation selectors are parsed (with
// today's date) at every ticket: such selections are never kept.
TEST_F(Token_Memo, SelectionsThatTalkOrReadTodayAreNotKept) {
  const char* const configs[] = {
      R"("acl_ticket": [{"name": "Ghost", "group": "nobody", "selector": "g=none", "decision": ""},
                       {"name": "All", "selector": "*", "decision": "lr"}])",
      R"("vrules_pk_required": [{"selector": "*", "key": "Priority"}],
         "acl_ticket": [{"name": "All", "selector": "*", "decision": "lr"}])",
      R"("acl_ticket": [{"name": "Own", "selector": "t:${userid}", "decision": "lr"},
                       {"name": "All", "selector": "*", "decision": "l"}])"};
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    silo.Configure(config);
    Test_Cache cache(silo, true);
    auto ctx = context();
    const Outcome first = select(*ctx, "*", "");
    EXPECT_EQ(first.Rows.size(), 40u);
    EXPECT_EQ(token_memo::Entries(), 0u);
    EXPECT_EQ(select(*ctx, "*", ""), first);
  }
}

}  // namespace
}  // namespace tw::ticket_selection
