/*
 * Shows single tickets from a small silo and checks the response structure, the printed text and
 * the refusals. The parameterised fixture stores five linked or restricted tickets, and the tests
 * run once with the cache off and once with it running, expecting the same answers. Shown() builds
 * a context, takes the reader lock, calls Show_Ticket and hands the context back for inspection.
 * The refusal test makes these calls itself, since it must look at the context after an exception.
 */
#include "operations/ops_show_ticket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "operations/cli_output.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Reader_Lock;
using test::Taken;
using test::Test_Cache;

// Tickets 0004 and 0005 also fit the "*" entry, yet get the decision of the narrower entry above
// it: "l" leads to a denied permission, "!" to a ticket that seems not to exist. The case rule
// turns the stored key "priority" into "Priority".
const char* const k_config = R"(
  "srules_pk_case": ["Priority"],
  "vrules_pkv_values": [{"key": "Priority", "values": ["High", "Low"]}],
  "acl_ticket": [{"name": "Private", "selector": "g=private", "decision": "l"},
                 {"name": "Ghost", "selector": "g=ghost", "decision": "!"},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

class Show : public ::testing::TestWithParam<bool> {
 protected:
  Show() : silo(k_config) {
    silo.Add({"0001",
              "Printer jams",
              Status::OPEN,
              {"printer"},
              {{"priority", "Bogus"}, {"Relates_To", "0003"}, {"Merged", "0002"}},
              {Event{"2024-03-01 09:00:00", "alice", Change_Type::CREATED, "Printer jams"},
               Event{"2024-03-02 10:30:00", "bob", Change_Type::STATUS_CHANGE, "Open"}}});
    silo.Add({"0002",
              "Jams again",
              Status::MERGED,
              {},
              {{"Closed_Via", "0001"}},
              {Event{"2024-03-02 11:00:00", "carl", Change_Type::CREATED, "Jams again"}}});
    silo.Add({"0003", "Paper supply", Status::DONE, {}, {}, {Event{"2024-02-01 08:00:00"}}});
    silo.Add(
        {"0004", "Board minutes", Status::OPEN, {"private"}, {}, {Event{"2024-02-01 08:00:00"}}});
    silo.Add({"0005", "Phantom", Status::OPEN, {"ghost"}, {}, {Event{"2024-02-01 08:00:00"}}});
  }

  // The lock refers to the context on the heap. The returned pointer keeps that context alive
  // while the lock is released at the end of the function.
  std::unique_ptr<Client_Context_R> Shown(const std::string& number) {
    auto ctx = silo.Context();
    ctx->Request.Operation = Operation::SHOW_TICKET;
    ctx->Request.Number = To_TNS(number);
    Reader_Lock lock(*ctx);
    Show_Ticket(*ctx);
    return ctx;
  }

  Listing_Silo silo;
};

TEST_P(Show, Ticket_With_History_Relations_And_Merged_Tickets) {
  Test_Cache cache(silo, GetParam());
  auto ctx = Shown("0001");
  const Operation_Response& r = ctx->Response;
  EXPECT_EQ(r.Ticket.PROPERTIES[0].KEY.str(), "Priority");
  ASSERT_EQ(r.History.size(), 2u);
  EXPECT_EQ(r.History[1].WHO.str(), "bob");
  EXPECT_EQ(r.Validation.size(), 1u);
  // Relations follow the order of 0001's pairs, Relates_To before Merged. Title and status are
  // read from the related tickets.
  EXPECT_EQ(r.Ticket_Relation_Data,
            (Ticket_Relation_Vectors{{"0003", "Paper supply", Status::DONE},
                                     {"0002", "Jams again", Status::MERGED}}));
  // Only the Merged pair counts here, so 0003 is absent. Index 0 of Merged_Tickets and of
  // Merged_History both belong to 0002.
  EXPECT_EQ(r.Merged_Ticket_Nums, (TNS_Sets{To_TNS("0002")}));
  ASSERT_EQ(r.Merged_Tickets.size(), 1u);
  EXPECT_EQ(r.Merged_Tickets[0].TITLE.str(), "Jams again");
  ASSERT_EQ(r.Merged_History.size(), 1u);
  EXPECT_EQ(r.Merged_History[0][0].WHO.str(), "carl");
  EXPECT_TRUE(r.Attachment_Metadata.empty());

  UBS text;
  cli_output::Print_Response(*ctx, false, cli_output::Output_Mode::To_Buffer, text);
  // The plain text has 0001's own history and the validation message, but neither the related
  // titles nor carl's entry from the merged ticket.
  EXPECT_EQ(text,
            "\n0001 :: Open :: Printer jams\n\n\n\n"
            "Ticket has key Priority, but value “Bogus” isn't in permitted values: “High” “Low” "
            "(vrules_pkv_values)\n"
            "Tags:  printer\n"
            "Properties:  Priority:Bogus  Relates_To:0003  Merged:0002\n\n"
            "2024-03-01 09:00:00  alice  Printer jams\n"
            "2024-03-02 10:30:00  bob  Open\n");
}

TEST_P(Show, Related_Tickets_Come_Fresh_From_A_Stale_Cache) {
  Test_Cache cache(silo, GetParam());
  silo.Add({"0003", "Paper supply, renamed", Status::OPEN, {}, {}, {Event{"2024-02-01 08:00:00"}}});
  silo.Build_Cache();
  // A different stamp makes a running cache count as out of date. The answer must still carry
  // 0003's new title and its status Open instead of Done.
  silo.silo.Put("meta/cachestamp", "changed by another process");
  auto ctx = Shown("0001");
  EXPECT_EQ(ctx->Response.Ticket_Relation_Data[0],
            (Ticket_Relation{"0003", "Paper supply, renamed", Status::OPEN}));
}

// 0005 is stored but gets the same message as the absent 0042, so the answer does not reveal that
// it exists. The 0004 row has no text because only the exception type is checked.
TEST_P(Show, Refusals) {
  Test_Cache cache(silo, GetParam());
  struct Case {
    std::string number;
    std::string message;
    bool denied;
  } cases[] = {
      {"0042", "Ticket “0042” does not appear to exist in this silo (ERR031)", false},
      {"0005", "Ticket “0005” does not appear to exist in this silo (ERR031)", false},
      {"0004", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto ctx = silo.Context();
    ctx->Request.Number = To_TNS(c.number);
    Reader_Lock lock(*ctx);
    try {
      Show_Ticket(*ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Permission_Denied&) {
      EXPECT_TRUE(c.denied);
    } catch (const Constraint_Error& e) {
      EXPECT_FALSE(c.denied);
      EXPECT_EQ(e.what(), c.message);
    }
    // A failure must leave the response empty, with no part of a refused ticket in it.
    EXPECT_EQ(ctx->Response.Ticket, Ticket{});
    EXPECT_TRUE(ctx->Response.History.empty());
  }

  // Without an active silo the call reports a message instead of throwing, and needs no lock.
  auto ctx = silo.Context();
  ctx->Silo_Set = false;
  Show_Ticket(*ctx);
  EXPECT_EQ(Taken(*ctx), (std::vector<std::string>{"ERROR Need an active silo! (ERR132)"}));
}

INSTANTIATE_TEST_SUITE_P(Cache, Show, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Running" : "Off"; });

}  // namespace
}  // namespace tw::operations
