/*
 * Checks how a ticket's relation properties turn into entries for the related tickets.
 * Get_Relations walks a property list, looks up the ticket each relation key names, appends an
 * entry with number, title and status, and drops properties whose ticket the user may not list.
 * The fixture writes tickets through the temporary silo's own context and queries through a second
 * one, ctx, which belongs to the user alice. Further tests cover the reader lock, failures, and
 * lookups through the search cache. The last two check the sort order and the JSON form without a
 * silo.
 */
#include "selection/ticket_relations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_states.hpp"
#include "silo/silo_meta.hpp"
#include "support/temp_silo.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw {
namespace {

using ticket_relations::Get_Relations;

// Everyone may list and read every ticket except those tagged secret.
const char* const k_config = R"({
  "ticket_numbering": "NUMERIC", "ticket_number_prefix": "", "starting_ticket_number": 1,
  "minimum_ticket_width": 4, "ticket_number_modulus": 0, "ticket_number_increment": 0,
  "ticket_number_multiplier": 0, "ticket_pattern": "AANANA", "ticket_bit_length": 22,
  "acl_ticket": [{"selector": "g=secret", "decision": ""}, {"selector": "*", "decision": "lr"}]
})";

Property prop(const char* key, const char* value) { return {To_OLS(key), To_OLS(value)}; }

class Ticket_Relations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The meta cache is not bound to a context, so it is dropped before and after each test; a
    // config cached by one test could otherwise serve the next.
    silo_meta::Invalidate_Meta_Cache();
    silo.Put("meta/config.json", k_config);
    add("AB12", "Printer jams", Status::OPEN);
    add("CD34", "Paper tray", Status::NNEW);
    // The first access rule matches the secret tag and grants nothing. The later "*" rule would
    // match this ticket as well, so the outcome depends on the order of the rules.
    add("SE01", "Salaries", Status::OPEN, "secret");
    ctx.Silo_Set = true;
    ctx.Silo_Root = silo.Root();
    ctx.Set_User_ID(To_OLS("alice"));
    ctx.Attach_New_Message_Handler();
    // Reads the config under Silo_Root, so the root has to be set and the config file written
    // before this.
    silo_meta::Read(ctx);
  }
  void TearDown() override { silo_meta::Invalidate_Meta_Cache(); }

  void add(const char* number, const char* title, Status status, const char* tag = nullptr) {
    Ticket t;
    t.NUMBER = To_TNS(number);
    t.TITLE = To_OLS(title);
    t.STATUS = status;
    if (tag) t.TAGS.push_back(To_OLS(tag));
    // The writer lock is only marked as held around the write. No lock is entered, so the lock
    // state that the tests examine stays untouched.
    silo.ctx.X_Lock_Held = true;
    ticket_ops::Write_Ticket(silo.ctx, t);
    silo.ctx.X_Lock_Held = false;
    // Each ticket gets a history file, though an empty one. Looking up a relation works with that,
    // but building a cache record does not.
    silo.Put("data/history/" + std::string(number) + ".json", "");
  }

  // No holder left in the silo's lock state.
  bool Lock_State_Empty() const {
    // Without a lock state file there is no holder to find. Otherwise the parsed state must equal
    // a default one, since the file may remain after a lock is released.
    if (!silo.Exists("meta/lock_state")) return true;
    std::istringstream in(silo.Read("meta/lock_state"));
    inner_lock_states::Inner_Lock_State state;
    inner_lock_states::Read_Lock_State_File(in, state);
    return state == inner_lock_states::Inner_Lock_State{};
  }

  // Declared ahead of silo and ctx, so the guard is in place while both are constructed and until
  // both are destroyed.
  testing::Env_Guard user_{"USER", "alice"};
  test::Temp_Silo silo;
  Client_Context_R ctx;
};

TEST_F(Ticket_Relations, Properties_Without_Relations_Change_Nothing) {
  Property_Vectors props = {prop("Priority", "High"), prop("Owner", "bob"), prop("Owner", "al")};
  const Property_Vectors before = props;
  // An entry that is already there must survive, which shows that Get_Relations adds to the list
  // and does not clear it.
  Ticket_Relation_Vectors relations = {{"X1", "Earlier", Status::OPEN}};
  Get_Relations(ctx, props, relations, true);
  EXPECT_EQ(props, before);
  EXPECT_EQ(relations, (Ticket_Relation_Vectors{{"X1", "Earlier", Status::OPEN}}));
}

TEST_F(Ticket_Relations, Entries_For_Found_Missing_And_Unlistable_Tickets) {
  Property_Vectors props = {
      prop("relates_to", "ab-12"),                             // found under its cleaned number
      prop("Priority", "High"),     prop("Requires", "SE01"),  // may not be listed: dropped
      prop("MERGED", "zz-9"),     // missing: kept, with a placeholder entry
      prop("Cloned_To", "AB12"),  // the same ticket again: no second entry
      prop("subticket_of", "cd34"),
  };
  Ticket_Relation_Vectors relations;
  Get_Relations(ctx, props, relations, true);
  // Entries follow the order of the properties. A found ticket appears under its stored number,
  // AB12, while a missing one keeps the text as written, "zz-9", with a fixed title and the status
  // Done.
  EXPECT_EQ(relations, (Ticket_Relation_Vectors{{"AB12", "Printer jams", Status::OPEN},
                                                {"zz-9", "No matching ticket", Status::DONE},
                                                {"CD34", "Paper tray", Status::NNEW}}));
  // Only the property naming SE01 is gone. The others keep their order and wording, so "ab-12" is
  // not rewritten to the cleaned number, and Cloned_To stays although it added no entry.
  EXPECT_EQ(props, (Property_Vectors{prop("relates_to", "ab-12"), prop("Priority", "High"),
                                     prop("MERGED", "zz-9"), prop("Cloned_To", "AB12"),
                                     prop("subticket_of", "cd34")}));
  EXPECT_FALSE(ctx.R_Lock_Held);
  EXPECT_TRUE(Lock_State_Empty());
}

TEST_F(Ticket_Relations, Every_Relation_Key_Counts_And_No_Other) {
  // The listed keys are tried in upper case, so the check must ignore case.
  for (std::string_view key : ticket_relations::Relation_Keys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ticket_relations::Is_Relation_Key(To_OLS(misc::To_Upper(key))));
  }
  // Near misses: a shortened key and one with a trailing underscore show that the whole key has to
  // match.
  for (const char* key : {"Relates", "Relates_To_", "Parent", "Closed"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(ticket_relations::Is_Relation_Key(To_OLS(key)));
  }
}

TEST_F(Ticket_Relations, Uses_The_Callers_Lock_When_It_Holds_One) {
  ctx.R_Lock_Held = true;  // as if the dispatcher held the reader lock
  Property_Vectors props = {prop("Requires", "AB12")};
  Ticket_Relation_Vectors relations;
  Get_Relations(ctx, props, relations, true);
  EXPECT_EQ(relations.size(), 1u);
  EXPECT_TRUE(ctx.R_Lock_Held);
  EXPECT_TRUE(Lock_State_Empty());  // no lock of its own was entered
  // Clears the flag by hand, as no real lock stands behind it.
  ctx.R_Lock_Held = false;
}

// The value "--" is empty once cleaned and fails as a ticket number. "bad1" leads to a file that
// exists but holds broken JSON.
TEST_F(Ticket_Relations, Failures_Leave_Props_Unchanged_And_Release_Its_Lock) {
  silo.Put("data/tickets/BAD1.json", "{ not json");
  silo.Put("data/history/BAD1.json", "");
  struct Case {
    const char* value;
    const char* message_part;
  } cases[] = {{"--", "Empty TNS type is not allowed (ERR096)"}, {"bad1", "<data>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The first property is good, so the failure comes midway. The entry for AB12 has been added
    // by then and remains, while the property list must come out as it went in.
    Property_Vectors props = {prop("Requires", "AB12"), prop("Relates_To", c.value)};
    const Property_Vectors before = props;
    Ticket_Relation_Vectors relations;
    try {
      Get_Relations(ctx, props, relations, true);
      // ADD_FAILURE does not leave the test, so the checks on properties and locks below still
      // run.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(props, before);
    EXPECT_EQ(relations, (Ticket_Relation_Vectors{{"AB12", "Printer jams", Status::OPEN}}));
    EXPECT_FALSE(ctx.R_Lock_Held);
    EXPECT_TRUE(Lock_State_Empty());
  }
}

// The context's running search cache answers for the tickets it holds: Find
// checks the cachestamp first and so sees another process's writeback,
// Find_Light keeps to what it holds; a cache asked for but not running, or
// none at all, leaves the files to answer.
TEST_F(Ticket_Relations, Running_Cache_Serves_Related_Tickets) {
  // ASKED has the cache enabled but not started, RUNNING has it started as well, and NONE leaves
  // the context without a cache object.
  enum class Cache { NONE, ASKED, RUNNING };
  const Ticket_Relation_Vectors first = {{"CA01", "Cached first", Status::WAITING},
                                         {"AB12", "Printer jams", Status::OPEN}};
  const Ticket_Relation_Vectors rewritten = {{"CA01", "Cached second", Status::WAITING},
                                             {"AB12", "Printer jams", Status::OPEN}};
  // By the time of the lookup the files of CA01 are gone, so an answer from the files can only be
  // the placeholder for a missing ticket.
  const Ticket_Relation_Vectors from_files = {{"CA01", "No matching ticket", Status::DONE},
                                              {"AB12", "Printer jams", Status::OPEN}};
  // Either skip flag alone is enough to keep the held title "Cached first". With neither set, the
  // changed cachestamp is noticed and "Cached second" is loaded.
  struct Case {
    bool skip_argument, skip_request;
    Cache cache;
    Ticket_Relation_Vectors expected;
  } cases[] = {
      {true, false, Cache::RUNNING, first},      {false, true, Cache::RUNNING, first},
      {false, false, Cache::RUNNING, rewritten}, {true, false, Cache::ASKED, from_files},
      {false, false, Cache::NONE, from_files},
  };
  // Gives each case a stamp of its own, so a stamp left by an earlier case cannot pass for the new
  // one.
  int stamps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.skip_argument << c.skip_request << static_cast<int>(c.cache));
    // CA01 in the bucket files under its first title, with a history; the
    // other tickets, whose histories are empty, in none (a build refuses
    // them).
    const auto cache_ca01 = [&](const char* title) {
      add("CA01", title, Status::WAITING);
      History_Item item;
      item.TIMESTAMP_8601 = "2024-03-01 09:00:00";
      item.WHO = To_OLS("alice");
      // Replaces the empty history that add has just written, so it must come after add. With one
      // history item the cache record can be built.
      silo.Put("data/history/CA01.json",
               ticket_ops::History_Item_To_JSON_String(To_TNS("CA01"), item) + "\n");
      Context_Base_R builder;
      builder.Silo_Set = true;
      builder.Silo_Root = silo.Root();
      silo_meta::Read(builder);
      inner_lock::ops::Lock_Silo_R(builder, "test build");
      TCR record;
      search_cache::Make_Cache_Record(builder, To_TNS("CA01"), record);
      // Every bucket up to and including the last gets a file, empty except for the one that
      // CA01's number maps to.
      for (std::int64_t b = 0; b <= file_cache::Last_Bucket(builder); ++b) {
        UBS data;
        if (b == file_cache::Cache_Bucket(builder, record.T.NUMBER)) {
          search_cache::Write_Record(data, record);
        }
        misc::Write_Whole_File_Binary(search_cache::Cache_File_Path(builder, b), data);
      }
      // The builder's reader lock must be given back here, before the cache is started and the
      // lookup under test takes its own.
      inner_lock::ops::Unlock_Silo(builder);
    };
    cache_ca01("Cached first");
    auto cache = std::make_shared<search_cache::Cache_T>();
    if (c.cache != Cache::NONE) cache->Set_Cache_Enabled();
    // Starting the cache between the two writes makes it hold the first title. Started any later,
    // it would load the second, and the skip cases could not tell held data from fresh.
    if (c.cache == Cache::RUNNING) cache->Enable_Cache(ctx);
    // Another process rewrites the bucket, announces it, and the files go.
    cache_ca01("Cached second");
    // The new stamp has to follow the rewritten buckets, as it is the sign for a running cache to
    // read them again.
    search_cache::Write_Cachestamp(silo.Root(), "11111122222" + std::to_string(++stamps));
    std::filesystem::remove(silo.Path("data/tickets/CA01.json"));
    std::filesystem::remove(silo.Path("data/history/CA01.json"));

    ctx.Search_Cache = c.cache == Cache::NONE ? nullptr : cache;
    ctx.Request.Skip_Cache_Check = c.skip_request;
    // AB12 is not cached (its history is empty): the files answer for it.
    Property_Vectors props = {prop("Requires", "CA01"), prop("Relates_To", "AB12")};
    Ticket_Relation_Vectors relations;
    Get_Relations(ctx, props, relations, c.skip_argument);
    EXPECT_EQ(relations, c.expected);
    EXPECT_FALSE(ctx.R_Lock_Held);
    ctx.Search_Cache.reset();
  }
}

// Titles compare by bytes, so "Zebra" precedes "apple". Numbers compare as text, so "100" precedes
// "99". Abandoned tickets come before duplicates here, while the status sort texts put them the
// other way round.
TEST(Ticket_Relation_Order, Status_Then_Title_Then_Number_In_Byte_Order) {
  Ticket_Relation_Vectors relations = {
      {"99", "Same", Status::OPEN},         {"7", "apple", Status::NNEW},
      {"100", "Same", Status::OPEN},        {"5", "Zebra", Status::NNEW},
      {"1", "Anything", Status::DUPLICATE}, {"2", "Anything", Status::GAVEUP},
  };
  ticket_relations::trv_sorting::Sort(relations);
  EXPECT_EQ(relations, (Ticket_Relation_Vectors{{"5", "Zebra", Status::NNEW},
                                                {"7", "apple", Status::NNEW},
                                                {"100", "Same", Status::OPEN},
                                                {"99", "Same", Status::OPEN},
                                                {"2", "Anything", Status::GAVEUP},
                                                {"1", "Anything", Status::DUPLICATE}}));
  // An element must not be less than itself; sorting relies on a strict order.
  EXPECT_FALSE(ticket_relations::Ticket_Relation_Less(relations[0], relations[0]));
}

// Object keys appear in alphabetical order, and the status is written as its display word, so
// GAVEUP shows as "Abandoned". An empty list is still an array, "[]".
TEST(Ticket_Relation_Order, Relations_As_JSON) {
  EXPECT_EQ(json_writer::To_Compact(ticket_relations::Relations_To_JSON({})), "[]");
  EXPECT_EQ(json_writer::To_Compact(ticket_relations::Relations_To_JSON(
                {{"AB12", "Printer jams", Status::GAVEUP},
                 {"zz-9", "No matching ticket", Status::DONE}})),
            R"([{"number":"AB12","status":"Abandoned","title":"Printer jams"},)"
            R"({"number":"zz-9","status":"Done","title":"No matching ticket"}])");
}

}  // namespace
}  // namespace tw
