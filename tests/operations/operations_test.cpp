/*
 * Sends whole requests through Dispatch on a small silo and checks what surrounds the operation
 * itself: the administrator gate, trimming, refusals, locks, the start of the search cache and the
 * ACL reports. A request is filled into the context, and the answer comes back in its response,
 * its messages or an exception. Locks link the tests: a normal return gives back what the context
 * holds, a refusal by a guard leaves none held, but a failure inside the operation leaves its lock
 * with the context. Tests that alter or reread the configuration first drop the metadata cache,
 * which outlives a single context.
 */
#include "operations/operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "operations/operation_table.hpp"
#include "support/failing_file_system.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Listing_Silo;
using test::Taken;
using test::Test_Cache;

// Admins gives alice "lr" on all tickets; Urgent names no group and gives "l" on urgent tickets to
// others. So on ticket 0012 alice is answered by Admins and bob by Urgent, while on 0020 bob
// matches neither and gets the default, which grants nothing.
const char* const k_config = R"(
  "acl_groups": {"admins": ["alice"]},
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lr"},
                 {"name": "Urgent", "selector": "g=urgent", "decision": "l"}])";

class Dispatcher : public ::testing::Test {
 protected:
  // Two tickets are tagged urgent and one is not, so a search for g:urgent must select 0012 and
  // 0015 and leave out 0020.
  Dispatcher() : silo(k_config) {
    silo.Add({"0012", "Twelve", Status::OPEN, {"urgent"}});
    silo.Add({"0015", "Fifteen", Status::NNEW, {"urgent"}});
    silo.Add({"0020", "Twenty", Status::DONE, {"calm"}});
  }
  Listing_Silo silo;
};

TEST_F(Dispatcher, AdministrationNeedsTheWarden) {
  for (int code = 0; code <= 9; ++code) {
    const auto op = static_cast<Operation>(code);
    SCOPED_TRACE(Operation_Image(op));
    EXPECT_TRUE(Is_Admin_Operation(op));
    auto ctx = silo.Context();
    ctx->Request.Operation = op;
    // The blanks are there to be kept: the refusal comes before the trimming step, so the key must
    // come back unchanged.
    ctx->Request.Search_Key = "  *  ";
    try {
      Dispatch(*ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), "Admin operation requested, but not via TWwarden (ERR478)");
    }
    // The refusal is both thrown and stored as a message, and it is the single message sent.
    EXPECT_EQ(Taken(*ctx), (std::vector<std::string>{
                               "ERROR Admin operation requested, but not via TWwarden (ERR478)"}));
    EXPECT_EQ(ctx->Request.Search_Key, "  *  ");  // nothing else was done
  }
  EXPECT_FALSE(Is_Admin_Operation(Operation::NEW_TICKET));
  EXPECT_FALSE(Is_Admin_Operation(Operation::NO_OP));
}

TEST_F(Dispatcher, HelpAndNoOpOnlyTrim) {
  for (Operation op : {Operation::HELP, Operation::NO_OP}) {
    auto ctx = silo.Context();
    Operation_Request& r = ctx->Request;
    r.Operation = op;
    // Trimming takes off spaces but not tabs: the last space goes and the tab before it stays.
    r.Search_Key = "  g:x\t ";
    r.Sort_Order = " n ";
    r.From_Time = " 2024-01-01";
    r.To_Time = "2024-01-02  ";
    r.Search_User = "   ";
    Dispatch(*ctx);
    EXPECT_EQ(r.Search_Key, "g:x\t");
    EXPECT_EQ(r.Sort_Order, "n");
    EXPECT_EQ(r.From_Time, "2024-01-01");
    EXPECT_EQ(r.To_Time, "2024-01-02");
    EXPECT_EQ(r.Search_User, "");
    EXPECT_TRUE(Taken(*ctx).empty());
    EXPECT_FALSE(ctx->R_Lock_Held || ctx->X_Lock_Held);
  }
}

TEST_F(Dispatcher, SendEmailIsNotImplemented) {
  auto ctx = silo.Context();
  ctx->Request.Operation = Operation::SEND_EMAIL;
  try {
    Dispatch(*ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Not_Implemented& e) {
    // Just the start of the text is compared, so whatever follows the colon may change without
    // breaking the test.
    EXPECT_EQ(std::string(e.what()).rfind("operations.cpp:", 0), 0u) << e.what();
  }
  EXPECT_FALSE(ctx->R_Lock_Held || ctx->X_Lock_Held);
}

TEST_F(Dispatcher, BuildCacheRefusesAReadOnlySilo) {
  // An empty file is enough, since its presence marks the silo as read-only. The metadata cache
  // must be dropped afterwards, or a configuration read earlier could hide the file.
  silo.silo.Put("meta/readonly", "");
  silo_meta::Invalidate_Meta_Cache();
  auto ctx = silo.Context("");
  ctx->Request.Operation = Operation::BUILD_CACHE;
  ctx->Request.Admin_Allowed = true;
  try {
    Dispatch(*ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(),
                 "Attempting operation that will change silo, but silo is read-only (ERR302)");
  }
  // The notice is searched for among all messages, because its place among them is not part of the
  // rule.
  bool told = false;
  for (const Stored_Message& m : ctx->Message_Handler->Take_Messages()) {
    told = told || (m.D == Message_Level::INFORMATION && m.G == "This silo is read-only. (WRN293)");
  }
  EXPECT_TRUE(told);
  EXPECT_FALSE(ctx->X_Lock_Held);
  EXPECT_FALSE(silo.silo.Exists("meta/cache1_00"));
}

TEST_F(Dispatcher, BuildCacheRunsWithoutAUserAndReleasesTheLock) {
  auto ctx = silo.Context("");
  ctx->Request.Operation = Operation::BUILD_CACHE;
  ctx->Request.Admin_Allowed = true;
  Dispatch(*ctx);
  EXPECT_TRUE(silo.silo.Exists("meta/cache1_00"));
  EXPECT_FALSE(ctx->X_Lock_Held);
  // Another context can take the exclusive lock at once.
  auto other = silo.Context();
  silo_meta::Read(*other);
  inner_lock::ops::Lock_Silo_X(*other, "test");
  inner_lock::ops::Unlock_Silo(*other);
}

TEST_F(Dispatcher, FailedOperationLeavesItsLockWithTheContext) {
  Test_Cache cache(silo, false);
  auto ctx = silo.Context();
  ctx->Request.Operation = Operation::SHOW_TICKET;
  // No ticket 0099 exists, so the operation fails after its reader lock has been taken.
  ctx->Request.Number = To_TNS("0099");
  EXPECT_THROW(Dispatch(*ctx), Constraint_Error);
  EXPECT_TRUE(ctx->R_Lock_Held);
  // Dispatch did not give the lock back, so the test must, or the silo would still count a reader.
  inner_lock::ops::Unlock_Silo(*ctx);
}

// The web API's update answer runs several operations on one context: after
// one raised holding the exclusive lock, the next asks for the reader lock
// (WRN182), and its normal return gives back what the context holds.
TEST_F(Dispatcher, LockLeftByAFailureGoesBackWithTheNextDispatch) {
  Test_Cache cache(silo, false);
  auto ctx = silo.Context();
  ctx->Request.Operation = Operation::ADD_TAG;
  ctx->Request.Number = To_TNS("0099");
  ctx->Request.Tag = To_OLS("late");
  EXPECT_THROW(Dispatch(*ctx), Constraint_Error);
  EXPECT_TRUE(ctx->X_Lock_Held);
  // Empties the message store, so that what is read below comes from the second dispatch alone.
  Taken(*ctx);

  ctx->Request.Operation = Operation::SHOW_TICKET;
  ctx->Request.Number = To_TNS("0012");
  Dispatch(*ctx);
  const std::vector<std::string> messages = Taken(*ctx);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "WARNING Attempting to get read lock, but already have an exclusive lock "
                      "(WRN182)"),
            messages.end());
  // The request is carried out in full under the stronger lock; WRN182 is a warning, not a
  // refusal.
  EXPECT_EQ(ctx->Response.Ticket.TITLE.str(), "Twelve");
  EXPECT_FALSE(ctx->X_Lock_Held || ctx->R_Lock_Held);
  auto other = silo.Context();
  silo_meta::Read(*other);
  inner_lock::ops::Lock_Silo_X(*other, "test");
  inner_lock::ops::Unlock_Silo(*other);
}

// A reading operation that starts the search cache reads the configuration
// under its own reader lock first, so the cache's start finds it in the
// metadata cache and takes no lock of its own; the lock goes back at the end.
TEST_F(Dispatcher, ReadingThatStartsTheCacheReadsTheConfigurationUnderItsLock) {
  silo.Build_Cache();
  for (Operation op : {Operation::SHOW_TICKET, Operation::SELECT_TICKETS}) {
    SCOPED_TRACE(Operation_Image(op));
    // Done in each round, since the configuration read in the first one would otherwise still be
    // cached and make the second check pass by itself.
    silo_meta::Invalidate_Meta_Cache();
    bool cache_served_from_meta = false;
    // This reader runs when the cache starts. It asks whether the metadata is valid before its own
    // Read, because Read would fill the metadata cache and hide whether Dispatch had done so
    // already.
    auto cache = std::make_shared<search_cache::Cache_T>([&](Context_Base_R& c) {
      cache_served_from_meta = silo_meta::Meta_Cache_Valid_For(c);
      silo_meta::Read(c);
    });
    cache->Set_Cache_Enabled();
    auto ctx = silo.Context();
    ctx->Search_Cache = cache;
    ctx->Request.Operation = op;
    ctx->Request.Number = To_TNS("0012");
    ctx->Request.Search_Key = "*";
    Dispatch(*ctx);
    EXPECT_TRUE(cache->Is_Cache_Running());
    EXPECT_TRUE(cache_served_from_meta);
    EXPECT_TRUE(ctx->Config_Loaded);
    EXPECT_FALSE(ctx->R_Lock_Held);
    // The reader refers to a local variable of this round, so the cache's tasks are stopped before
    // that variable goes away.
    cache->Stop_Cache_Tasks();
  }
}

// A change whose configuration comes from the silo's files reads it under
// the lock that the search cache's load (started by a guard) shares and that
// the change then keeps: on a free silo the exclusive lock from the start,
// two writes of lock_state (writer in; writer out) where a reader cycle for
// each read and the exclusive one took six, and a reader lock traded for the
// exclusive one three. A guard that refuses the change gives that lock
// back; a read-only silo refuses it before any lock is taken.
TEST(Dispatch, ChangeTradesTheReaderLockOfItsConfigurationRead) {
  struct Case {
    const char* name;
    Operation op;
    bool read_only;
    bool refused;
    int writes;
  } cases[] = {
      {"a tag added", Operation::ADD_TAG, false, false, 2},
      {"a read-only silo", Operation::ADD_TAG, true, true, 0},  // refused before any lock
      {"a creation the silo allows nobody", Operation::NEW_TICKET, false, true, 2},
  };
  // This rule gives all rights on all tickets, so the refusals below come from the read-only mark
  // and the creation rule, not from missing ticket rights.
  Listing_Silo silo(R"("acl_ticket": [{"name": "All", "selector": "*", "decision": "lrtueahx"}])");
  silo.Add({"0012", "Twelve", Status::OPEN, {"urgent"}});
  Test_Cache cache(silo, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read_only) silo.silo.Put("meta/readonly", "");
    silo_meta::Invalidate_Meta_Cache();
    auto ctx = silo.Context();
    ctx->Request.Operation = c.op;
    ctx->Request.Number = To_TNS("0012");
    ctx->Request.Tag = To_OLS("late");
    ctx->Request.Title = To_OLS("New");
    ctx->Request.Crule = To_OLS("norule");
    // Used here as a recorder of calls below meta, not to make them fail.
    test::Failing_File_System counting(silo.silo.Root() + "/meta");
    bool refused = false;
    {
      // Installed for the dispatch alone, so the set-up above and the checks below are not
      // counted.
      file_system::Scoped_File_System in_place(counting);
      try {
        Dispatch(*ctx);
      } catch (const std::exception& e) {
        refused = true;
        if (!c.refused) ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(refused, c.refused);
    int writes = 0;
    for (const auto& call : counting.Calls()) {
      // A new lock_state is put in place by a rename, so the renames that name it count its
      // writes.
      if (call.Kind == file_system::Call_Kind::RENAME &&
          call.Path.find("lock_state") != std::string::npos) {
        ++writes;
      }
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_FALSE(ctx->R_Lock_Held || ctx->X_Lock_Held);
    // All zeros means that no reader or writer is left registered, whether the request succeeded
    // or was refused.
    EXPECT_EQ(silo.silo.Read("meta/lock_state"), " 0\n 0\n 0\n");
    // The mark must go before the next round, or the creation would be refused as read-only with
    // no writes instead of by its rule with two.
    if (c.read_only) std::filesystem::remove(silo.silo.Path("meta/readonly"));
  }
  auto ctx = silo.Context();
  ctx->Request.Operation = Operation::SHOW_TICKET;
  ctx->Request.Number = To_TNS("0012");
  Dispatch(*ctx);
  // "urgent" comes from the set-up and "late" from the first case, which shows that the change
  // made with two lock writes was really stored.
  ASSERT_EQ(ctx->Response.Ticket.TAGS.size(), 2u);
  EXPECT_EQ(ctx->Response.Ticket.TAGS[1].str(), "late");
}

TEST_F(Dispatcher, ListingsNeedAUser) {
  Test_Cache cache(silo, false);
  auto ctx = silo.Context("");
  ctx->Request.Operation = Operation::SELECT_TICKETS;
  // The missing user is found by a guard, so the request fails with no reader lock left behind,
  // unlike a failure inside the operation.
  EXPECT_THROW(Dispatch(*ctx), Program_Error);
  EXPECT_FALSE(ctx->R_Lock_Held);
}

// Only the ACL lines, in order.
std::vector<std::string> Acl_Lines(Client_Context_R& ctx) {
  std::vector<std::string> lines;
  for (const std::string& m : Taken(ctx)) {
    // Three blanks after INFO mark the indented line of one user; warnings are kept so that an
    // unexpected one shows up in the comparison.
    if (m.rfind("INFO Ticket", 0) == 0 || m.rfind("INFO   ", 0) == 0 || m.rfind("WARNING", 0) == 0)
      lines.push_back(m);
  }
  return lines;
}

TEST_F(Dispatcher, AclCheckOfTicketsListsEverySelectedTicket) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "cache" : "files");
    Test_Cache cache(silo, running);
    auto ctx = silo.Context("carol");  // may list nothing herself
    // Without this the dispatch would start the enabled cache, and the round meant for the files
    // would use it as well.
    if (!running) cache.Cache().Disable_Cache(*ctx);
    Taken(*ctx);
    ctx->Request.Operation = Operation::ACL_CHECK_TICKETS;
    ctx->Request.Admin_Allowed = true;
    ctx->Request.Search_Key = " g:urgent ";
    ctx->Request.User_Names = {"alice", "bob"};
    Dispatch(*ctx);
    // From the files the tickets come in directory order.
    std::vector<std::string> blocks;
    for (const std::string& line : Acl_Lines(*ctx)) {
      // Lines are joined into one block per ticket, so the sort below moves whole tickets and
      // keeps the users' order within each. The test for an empty list opens a block even if
      // another line comes first, as back() needs an element.
      if (line.rfind("INFO Ticket", 0) == 0 || blocks.empty()) blocks.emplace_back();
      blocks.back() += line + "|";
    }
    if (!running) std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks,
              (std::vector<std::string>{
                  "INFO Ticket 0012 |INFO   alice lr______. Admins|INFO   bob l_______. Urgent|",
                  "INFO Ticket 0015 |INFO   alice lr______. Admins|INFO   bob l_______. Urgent|",
              }));
    // The check switches the context to each named user in turn and does not switch back: carol
    // made the request, and bob, the last name, remains.
    EXPECT_EQ(ctx->User_ID().str(), "bob");
    EXPECT_FALSE(ctx->R_Lock_Held);
  }
}

TEST_F(Dispatcher, AclCheckOfOneUsersTickets) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "cache" : "files");
    Test_Cache cache(silo, running);
    auto ctx = silo.Context();
    if (!running) cache.Cache().Disable_Cache(*ctx);
    Taken(*ctx);
    ctx->Request.Operation = Operation::ACL_CHECK_USER_TICKETS;
    ctx->Request.Admin_Allowed = true;
    ctx->Request.Search_User = " bob ";
    // Neither sorted nor complete on purpose: the report must follow the order of the request, and
    // the unknown 0077 must give a warning in its place without stopping the check of 0012.
    ctx->Request.Ticket_Numbers = {To_TNS("0020"), To_TNS("0077"), To_TNS("0012")};
    Dispatch(*ctx);
    EXPECT_EQ(Acl_Lines(*ctx),
              (std::vector<std::string>{
                  "INFO Ticket 0020 ________. -default-",
                  "WARNING Ticket “0077” does not appear to exist in this silo (WRN780)",
                  "INFO Ticket 0012 l_______. Urgent",
              }));
    // Here too the context is left with the user who was checked, taken from the trimmed " bob ".
    EXPECT_EQ(ctx->User_ID().str(), "bob");
  }
}

}  // namespace
}  // namespace tw::operations
