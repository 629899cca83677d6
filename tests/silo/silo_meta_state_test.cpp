/*
 * Exercises reading and writing of a silo's two ticket counts in meta/state.json, on real files in
 * a temporary silo. Each test puts a file in place, sets the lock and loaded flags directly on
 * silo.ctx, makes the call, then checks counts, flags, messages or the bytes on disk. A successful
 * write also feeds the metadata cache when the configuration is loaded. That cache outlives a
 * fixture, so the tests that look into it empty it first.
 */
#include "silo/silo_meta_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "silo/silo_meta.hpp"
#include "support/temp_silo.hpp"

namespace tw {
namespace {

using silo_meta::Read_State;
using silo_meta::Write_State;

class Silo_State : public ::testing::Test {
 protected:
  // Setting the flag is enough to pass Read_State's lock check; tests that need another lock state
  // change the flags themselves.
  void SetUp() override { silo.ctx.R_Lock_Held = true; }
  void TearDown() override { silo_meta::Invalidate_Meta_Cache(); }
  // Whether the metadata cache now serves a configuration for this silo, and
  // its ticket number prefix when it does.
  bool Cached(UBS* prefix = nullptr) {
    // A fresh context holds no configuration of its own, so whatever prefix it ends up with came
    // from the cache.
    Context_Base_R other;
    other.Silo_Set = true;
    other.Silo_Root = silo.ctx.Silo_Root;
    if (!silo_meta::Fetch_Meta_Cache(other)) return false;
    if (prefix) *prefix = other.Config.ticket_number_prefix;
    return true;
  }
  test::Temp_Silo silo;
};

TEST_F(Silo_State, Reads_Both_Counts_Whatever_The_Layout) {
  const char* files[] = {
      "{\"tickets_issued\":0,\"previous_ticket_number\":0}\n",
      "{\n  \"previous_ticket_number\" : 0,\n\t\"tickets_issued\": 0 }",
      "{\"tickets_issued\":0,\"note\":\"x\",\"previous_ticket_number\":0,\"more\":[1]}",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // The 9s differ from the expected zeros, so a count that was never assigned can't pass for one
    // read as 0.
    silo.ctx.Tickets_Issued = 9;
    silo.ctx.Previous_Ticket_Number = 9;
    silo.ctx.State_Loaded = false;
    silo.Put("meta/state.json", file);
    Read_State(silo.ctx);
    EXPECT_EQ(silo.ctx.Tickets_Issued, 0);
    EXPECT_EQ(silo.ctx.Previous_Ticket_Number, 0);
    EXPECT_TRUE(silo.ctx.State_Loaded);
    EXPECT_FALSE(silo.ctx.Config.Read_Only);
  }
  // The first count is 2^63 - 1, the largest signed 64-bit value; the next test shows that one
  // more is refused.
  silo.Put("meta/state.json",
           R"({"tickets_issued":9223372036854775807,"previous_ticket_number":42})");
  Read_State(silo.ctx);
  EXPECT_EQ(silo.ctx.Tickets_Issued, 9223372036854775807);
  EXPECT_EQ(silo.ctx.Previous_Ticket_Number, 42);
}

TEST_F(Silo_State, Bad_Files_Fail_And_Leave_The_Context_As_It_Was) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    // An empty part is found in any text, so the "no file" row checks only that some exception
    // other than Range_Error is thrown.
    const char* message_part;
    bool range_error;
  } cases[] = {
      {"no file", nullptr, "", false},
      {"not JSON", "{\"tickets_issued\":1,", "<data>: ", false},
      {"previous number missing", R"({"tickets_issued":5})",
       "key 'previous_ticket_number' not found", false},
      {"fraction", R"({"tickets_issued":1.5,"previous_ticket_number":0})", "type must be integer",
       false},
      {"string", R"({"tickets_issued":"1","previous_ticket_number":0})", "type must be integer",
       false},
      {"negative", R"({"tickets_issued":5,"previous_ticket_number":-1})", "-1 is outside", true},
      {"beyond 64 bits", R"({"tickets_issued":9223372036854775808,"previous_ticket_number":0})",
       "beyond the 64-bit range", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(silo.Path("meta/state.json"));
    if (c.file) silo.Put("meta/state.json", c.file);
    // Neither 7 nor 8 is a count in the files. In the "previous number missing" row the 5 is
    // valid, yet the count must stay 7: nothing may be assigned until both counts have been read
    // and checked.
    silo.ctx.Tickets_Issued = 7;
    silo.ctx.Previous_Ticket_Number = 8;
    silo.ctx.State_Loaded = false;
    try {
      Read_State(silo.ctx);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_EQ(dynamic_cast<const Range_Error*>(&e) != nullptr, c.range_error);
    }
    EXPECT_EQ(silo.ctx.Tickets_Issued, 7);
    EXPECT_EQ(silo.ctx.Previous_Ticket_Number, 8);
    EXPECT_FALSE(silo.ctx.State_Loaded);
  }
}

TEST_F(Silo_State, Read_Needs_Silo_And_A_Lock) {
  silo.Put("meta/state.json", R"({"tickets_issued":1,"previous_ticket_number":2})");
  silo.ctx.R_Lock_Held = false;
  try {
    Read_State(silo.ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Silo_Meta.Read_State called without lock held (ERR391)");
  }
  // Now both conditions are unmet, and the silo error is the one expected, so that check comes
  // before the lock check.
  silo.ctx.Silo_Set = false;
  try {
    Read_State(silo.ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Current silo isn't set (ERR390)");
  }
  silo.ctx.Silo_Set = true;
  // R_Lock_Held is still false here: an exclusive lock alone is enough for reading.
  silo.ctx.X_Lock_Held = true;
  Read_State(silo.ctx);
  EXPECT_EQ(silo.ctx.Previous_Ticket_Number, 2);
}

TEST_F(Silo_State, Readonly_Marker_Of_Any_Kind_Is_Reported_And_Flagged) {
  silo.Put("meta/state.json", R"({"tickets_issued":1,"previous_ticket_number":2})");
  std::filesystem::create_directory(silo.Path("meta/readonly"));
  silo.ctx.Attach_New_Message_Handler();
  Read_State(silo.ctx);
  EXPECT_TRUE(silo.ctx.Config.Read_Only);
  EXPECT_TRUE(silo.ctx.State_Loaded);
  EXPECT_EQ(silo.ctx.Message_Handler->Take_Messages(),
            (MM_Vectors{{Message_Level::INFORMATION, "This silo is read-only. (WRN430)"}}));

  // A dangling link is still an entry named readonly.
  std::filesystem::remove(silo.Path("meta/readonly"));
  std::filesystem::create_symlink(silo.Path("nowhere"), silo.Path("meta/readonly"));
  // The first read set the flag; without this reset the last check would pass even if the link
  // went unnoticed.
  silo.ctx.Config.Read_Only = false;
  Read_State(silo.ctx);
  EXPECT_TRUE(silo.ctx.Config.Read_Only);
}

TEST_F(Silo_State, Write_Is_Compact_And_Updates_The_Cache_When_Config_Is_Loaded) {
  silo_meta::Invalidate_Meta_Cache();
  silo.ctx.R_Lock_Held = false;
  silo.ctx.State_Loaded = true;
  silo.ctx.Tickets_Issued = 3;
  silo.ctx.Previous_Ticket_Number = 12345;
  // Passing false lets the write through without a lock. The configuration isn't loaded at this
  // point, so the cache must stay empty.
  Write_State(silo.ctx, false);  // silo creation: no lock yet
  EXPECT_EQ(silo.Read("meta/state.json"),
            "{\"tickets_issued\":3,\"previous_ticket_number\":12345}\n");
  EXPECT_FALSE(Cached());

  silo.ctx.X_Lock_Held = true;
  silo.ctx.Config_Loaded = true;
  // "MARK" is never written to a file, so another context can only get it through the cache.
  silo.ctx.Config.ticket_number_prefix = "MARK";
  silo.ctx.Tickets_Issued = 4;
  Write_State(silo.ctx, true);
  UBS prefix;
  EXPECT_TRUE(Cached(&prefix));
  EXPECT_EQ(prefix, "MARK");

  silo.ctx.Tickets_Issued = 0;
  Read_State(silo.ctx);
  EXPECT_EQ(silo.ctx.Tickets_Issued, 4);
  EXPECT_EQ(silo.ctx.Previous_Ticket_Number, 12345);
}

TEST_F(Silo_State, Refused_Writes_Leave_File_And_Cache_Alone) {
  silo_meta::Invalidate_Meta_Cache();
  const std::string old_file = "{\"tickets_issued\":1,\"previous_ticket_number\":1}\n";
  silo.Put("meta/state.json", old_file);
  // Without this flag a write wouldn't fill the cache anyway, and the final Cached check would
  // prove nothing.
  silo.ctx.Config_Loaded = true;
  struct Case {
    const char* name;
    // The check member is Write_State's second argument. False skips the lock check, but a
    // negative count is still refused, as the last row shows.
    bool loaded, x_lock, check;
    std::int64_t issued;
    const char* message_part;
  } cases[] = {
      {"not loaded", false, true, true, 2,
       "Trying to write metadata state, but it's not loaded (ERR168)"},
      {"reader lock only", true, false, true, 2, "Writing to metadata without lock (ERR204)"},
      {"negative count", true, true, true, -2, "is negative"},
      {"negative count without check", true, false, false, -2, "is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    silo.ctx.State_Loaded = c.loaded;
    silo.ctx.X_Lock_Held = c.x_lock;
    silo.ctx.Tickets_Issued = c.issued;
    try {
      Write_State(silo.ctx, c.check);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(silo.Read("meta/state.json"), old_file);
  }
  EXPECT_FALSE(Cached());
}

}  // namespace
}  // namespace tw
