/*
 * Builds small silos of tickets linked by Merged and Closed_Via properties and checks which
 * tickets are gathered from a starting one. Collect_Merged_Tickets follows the links and fills
 * Merged_Ticket_Nums in the context's response; Load_Merged_Tickets then reads those numbers and
 * fills the tickets and histories, so it has to run second. Both run under a reader lock on the
 * same context.
 */
#include "selection/merged_tickets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/listing_silo.hpp"

namespace tw::merged_tickets {
namespace {

using test::Listing_Silo;
using test::Reader_Lock;
using test::Sample;

// Tickets tagged private may be listed but not read.
const char* const k_config = R"(
  "acl_ticket": [{"name": "Private", "selector": "g=private", "decision": "l"},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

using Props = std::vector<std::pair<std::string, std::string>>;

class Merged_Tickets : public ::testing::Test {
 protected:
  Merged_Tickets() : silo(k_config) {}

  void Add(const std::string& number, Props props, std::vector<std::string> tags = {}) {
    Sample s;
    s.Number = number;
    s.Title = "Ticket " + number;
    s.Tags = std::move(tags);
    s.Props = std::move(props);
    silo.Add(s);
  }

  // The merged set of Number, then the numbers of the loaded tickets and the
  // first history item's "what" of each.
  std::vector<std::string> Collect(const std::string& number) {
    // Each call makes its own context, so numbers gathered for one table row do not carry over to
    // the next. The lock is declared after the context and is therefore released before it is
    // destroyed.
    auto ctx = silo.Context();
    Reader_Lock lock(*ctx);
    Collect_Merged_Tickets(*ctx, To_TNS(number));
    Load_Merged_Tickets(*ctx);
    std::vector<std::string> found;
    for (const TNS& n : ctx->Response.Merged_Ticket_Nums) found.push_back(n.str());
    EXPECT_EQ(ctx->Response.Merged_Tickets.size(), found.size());
    EXPECT_EQ(ctx->Response.Merged_History.size(), found.size());
    // A failed EXPECT_EQ does not end the function, so the loop checks the size of Merged_Tickets
    // itself before indexing it.
    for (std::size_t i = 0; i < found.size() && i < ctx->Response.Merged_Tickets.size(); ++i) {
      EXPECT_EQ(ctx->Response.Merged_Tickets[i].NUMBER.str(), found[i]);
      EXPECT_EQ(ctx->Response.Merged_History[i].size(), 1u);
    }
    return found;
  }

  // The test framework makes a new fixture for each test, but within one test added tickets stay
  // until they are removed.
  Listing_Silo silo;
};

// A link counts when the Merged property of one ticket names another whose Closed_Via names the
// first. In "cycle" the starting ticket is itself gathered, since 0002 links back to it, and the
// walk still ends. The result there is 0001, 0002 although 0002 is reached first.
TEST_F(Merged_Tickets, Links_Need_Both_Properties_And_Read_Permission) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Props>> tickets;
    std::vector<std::string> expected;
  } cases[] = {
      {"no merges", {{"0001", {}}}, {}},
      {"one link", {{"0001", {{"Merged", "0002"}}}, {"0002", {{"Closed_Via", "0001"}}}}, {"0002"}},
      {"chain",
       {{"0001", {{"Merged", "0002"}}},
        {"0002", {{"Closed_Via", "0001"}, {"Merged", "0003"}}},
        {"0003", {{"closed_via", "0002"}}}},
       {"0002", "0003"}},
      {"only one side", {{"0001", {{"Merged", "0002"}}}, {"0002", {}}}, {}},
      {"closed via another",
       {{"0001", {{"Merged", "0002"}}}, {"0002", {{"Closed_Via", "0009"}}}},
       {}},
      {"cycle",
       {{"0001", {{"Merged", "0002"}, {"Closed_Via", "0002"}}},
        {"0002", {{"Closed_Via", "0001"}, {"Merged", "0001"}}}},
       {"0001", "0002"}},
      {"value in other form",
       {{"AB12", {}}, {"0001", {{"merged", "ab-12"}}}, {"AB12", {{"Closed_Via", "0001"}}}},
       {"AB12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows reuse the same numbers, so tickets left by an earlier row, such as 0003 of "chain",
    // must go before the next is built.
    std::filesystem::remove_all(silo.silo.Path("data/tickets"));
    std::filesystem::create_directories(silo.silo.Path("data/tickets"));
    for (const auto& [number, props] : c.tickets) Add(number, props);
    EXPECT_EQ(Collect("0001"), c.expected);
  }
}

// 0002 is tagged private and may only be listed, so it is left out. 0003 is linked through 0002
// alone and is lost with it, while 0004, named by the second Merged property of 0001, is still
// found.
TEST_F(Merged_Tickets, Unreadable_Tickets_Are_Skipped_With_What_Lies_Behind_Them) {
  Add("0001", {{"Merged", "0002"}, {"Merged", "0004"}});
  Add("0002", {{"Closed_Via", "0001"}, {"Merged", "0003"}}, {"private"});
  Add("0003", {{"Closed_Via", "0002"}});
  Add("0004", {{"Closed_Via", "0001"}});
  EXPECT_EQ(Collect("0001"), (std::vector<std::string>{"0004"}));
}

TEST_F(Merged_Tickets, Failures_Pass_On) {
  Add("0001", {{"Merged", "0042"}});
  auto ctx = silo.Context();
  Reader_Lock lock(*ctx);
  EXPECT_THROW(Collect_Merged_Tickets(*ctx, To_TNS("0001")), Name_Error);
  // Writing 0001 again changes what the same context meets: a Merged value of "--" raises
  // Program_Error, where the number of a ticket that does not exist raised Name_Error.
  Add("0001", {{"Merged", "--"}});
  EXPECT_THROW(Collect_Merged_Tickets(*ctx, To_TNS("0001")), Program_Error);

  // Loading requires the read permission of each ticket.
  Add("0005", {}, {"private"});
  // The number is set by hand because collecting would skip an unreadable ticket, and the check
  // made while loading would not be reached.
  ctx->Response.Merged_Ticket_Nums = {To_TNS("0005")};
  EXPECT_THROW(Load_Merged_Tickets(*ctx), Permission_Denied);
}

}  // namespace
}  // namespace tw::merged_tickets
