/*
 * Drives the history writer and reader against a temporary silo and compares file bytes, decoded
 * items and error texts. Most tests either append with Append_History or place a prepared file
 * with silo.Put, then call Read and compare the result with what item() builds. The shared state
 * is the set of flags in silo.ctx: the fixture starts with the exclusive lock held, and a test
 * that switches a flag off must set what the next call needs. The last test only turns items into
 * JSON and needs no silo.
 */
#include "tickets/ticket_ops_history.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "core/local_time.hpp"
#include "support/temp_silo.hpp"
#include "support/time_zone.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw {
namespace {

using ticket_ops::Append_History;
using ticket_ops::Read;

const char* const k_first_line =
    R"({"timestamp-iso8601":"2024-03-05 09:07:03","timestamp-locale":"Tue Mar 05 09:07:03 2024",)"
    R"("timestamp-short":"Tue 05 Mar 24, 09:07","number":"AB12","change":"add_entry",)"
    R"("who":"alice","what":"Line one\n\"zwei\" \u00FC","num2":3})";
// There is no num2 member because its value is 0. The reader tests start from this line and edit
// it by exact text, so a change here must keep the pieces they search for.
const char* const k_second_line =
    R"({"timestamp-iso8601":"2024-03-05 09:07:03","timestamp-locale":"Tue Mar 05 09:07:03 2024",)"
    R"("timestamp-short":"Tue 05 Mar 24, 09:07","number":"AB12","change":"status_change",)"
    R"("who":"bob","what":"Open"})";

// The stamps are the three texts for the fixture's time, 5 March 2024 09:07:03, so an item read
// from an expected line can be compared as a whole.
History_Item item(Change_Type change, const char* who, const char* what, int num2 = 0) {
  History_Item h;
  h.TIMESTAMP_8601 = "2024-03-05 09:07:03";
  h.TIMESTAMP_LOCALE = "Tue Mar 05 09:07:03 2024";
  h.TIMESTAMP_SHORT = "Tue 05 Mar 24, 09:07";
  h.CHANGE = change;
  h.WHO = To_OLS(who);
  h.WHAT = To_MLS(what);
  h.NUM2 = num2;
  return h;
}

class History_Files : public ::testing::Test {
 protected:
  // Append_History demands the exclusive lock and Read accepts it too, so this one flag serves
  // both.
  void SetUp() override { silo.ctx.X_Lock_Held = true; }
  // Members are built in the order declared, so the zone is in force before Join turns the local
  // time into a Time.
  test::Scoped_Time_Zone zone{"UTC0"};
  test::Temp_Silo silo;
  TNS number = To_TNS("AB12");
  Time when = local_time::Join(2024, 3, 5, 9, 7, 3);
};

TEST_F(History_Files, Append_Writes_Compact_Lines_That_Read_Back) {
  ASSERT_FALSE(silo.Exists("data/history/AB12.json"));
  Append_History(silo.ctx, number, Change_Type::ADD_ENTRY, To_OLS("alice"),
                 To_MLS("Line one\n\"zwei\" \xC3\xBC"), 3, when);
  // The second call must add to the file and not replace it. Both lines carry the same stamps
  // because the time is passed in.
  Append_History(silo.ctx, number, Change_Type::STATUS_CHANGE, To_OLS("bob"), To_MLS("Open"), 0,
                 when);
  EXPECT_EQ(silo.Read("data/history/AB12.json"),
            std::string(k_first_line) + "\n" + k_second_line + "\n");

  History_Vectors history;
  Read(silo.ctx, number, history);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], item(Change_Type::ADD_ENTRY, "alice", "Line one\n\"zwei\" \xC3\xBC", 3));
  EXPECT_EQ(history[1], item(Change_Type::STATUS_CHANGE, "bob", "Open"));
  // The single-item form gives the line without its line end; the line feed in the file is added
  // by the append.
  EXPECT_EQ(ticket_ops::History_Item_To_JSON_String(number, history[0]), k_first_line);
  EXPECT_EQ(ticket_ops::History_Item_To_JSON_String(number, history[1]), k_second_line);
}

TEST_F(History_Files, Append_Without_A_Time_Stamps_The_Line_Now) {
  // With the last two arguments left out, num2 is 0 and the time is the current one, so the stamps
  // below can only be compared with each other.
  Append_History(silo.ctx, number, Change_Type::CREATED, To_OLS("alice"), To_MLS("made"));
  History_Vectors history;
  Read(silo.ctx, number, history);
  ASSERT_EQ(history.size(), 1u);

  // The form for a ticket just written names the same file.
  Ticket written;
  // Ticket_Exists wants the ticket file as well as the history file, so the ticket is written
  // before the question is asked.
  written.NUMBER = number;
  written.TITLE = To_OLS("t");
  ticket_ops::Write_Ticket(silo.ctx, written);
  Append_History(silo.ctx, written, Change_Type::TITLE_CHANGE, To_OLS("bob"), To_MLS("t"));
  EXPECT_TRUE(ticket_ops::Ticket_Exists(silo.ctx, number));
  Read(silo.ctx, number, history);
  // Two and not three: Read replaces the item already in the list instead of adding to it.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].CHANGE, Change_Type::TITLE_CHANGE);

  const History_Item& h = history[0];
  EXPECT_EQ(h.NUM2, 0);
  // The three stamps come from one reading of the clock.
  ASSERT_EQ(h.TIMESTAMP_8601.size(), 19u);
  // The time starts at offset 11 in both texts, since "Tue Mar 05 " and "2024-03-05 " are 11
  // characters each. The year is at offset 20 in one and 0 in the other, and the short form ends
  // in hours and minutes.
  EXPECT_EQ(h.TIMESTAMP_LOCALE.substr(11, 8), h.TIMESTAMP_8601.substr(11, 8));
  EXPECT_EQ(h.TIMESTAMP_LOCALE.substr(20), h.TIMESTAMP_8601.substr(0, 4));
  EXPECT_EQ(h.TIMESTAMP_SHORT.substr(h.TIMESTAMP_SHORT.size() - 5), h.TIMESTAMP_8601.substr(11, 5));
}

TEST_F(History_Files, Append_Checks_Change_Lock_And_Silo_And_Writes_Nothing_On_Failure) {
  // The cases also fix the order of two checks: a removed change type without the lock reports
  // ERR449 and not ERR062, so the change type is tested before the lock. The other cases break one
  // condition each.
  struct Case {
    const char* name;
    Change_Type change;
    bool silo_set, x_lock;
    int num2;
    const char* message;
  } cases[] = {
      {"removed change without lock", Change_Type::INTERNAL_REMOVED, true, false, 0,
       "Shouldn't be writing a history entry with change type "
       "\xE2\x80\x9CInternal_Removed\xE2\x80\x9D "
       "(ERR449)"},
      {"removed change with lock", Change_Type::INTERNAL_REMOVED, true, true, 0, "(ERR449)"},
      {"no exclusive lock", Change_Type::OTHER, true, false, 0,
       "Appending history without lock (ERR062)"},
      {"no silo", Change_Type::OTHER, false, true, 0, "Current silo isn't set (ERR680)"},
      {"negative num2", Change_Type::OTHER, true, true, -1, "is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    silo.ctx.Silo_Set = c.silo_set;
    silo.ctx.X_Lock_Held = c.x_lock;
    // The reader lock is on whenever the exclusive one is off, which shows that a reader lock is
    // not enough to append.
    silo.ctx.R_Lock_Held = !c.x_lock;
    try {
      Append_History(silo.ctx, number, c.change, To_OLS("alice"), To_MLS("x"), c.num2, when);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // A refused append must not even create an empty file.
    EXPECT_FALSE(silo.Exists("data/history/AB12.json"));
  }
}

TEST_F(History_Files, Reader_Tolerance_And_Failures) {
  const std::string line = k_second_line;
  // Replaces the first match only. The text must occur in the line: otherwise find gives npos and
  // replace throws std::out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = line;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // At the end of the file one extra line end is accepted, a second one is not, and an empty line
  // between items fails. "not json" fails at byte 2 because "n" could still begin null but "no"
  // cannot. The num2 of 4294967296 is 2 to the power 32: cut to 32 bits it would be 0 and pass
  // unnoticed, so the range must be checked first.
  struct Case {
    const char* name;
    std::string contents;
    int items;                 // -1: the read fails
    const char* message_part;  // for failures
  } cases[] = {
      {"empty file", "", 0, nullptr},
      {"one line end", "\n", 0, nullptr},
      {"one line", line + "\n", 1, nullptr},
      {"last line without line end", line + "\n" + line, 2, nullptr},
      {"two line ends at the end", line + "\n\n", 1, nullptr},
      {"three line ends at the end", line + "\n\n\n", -1, "it is not whole JSON"},
      {"empty line between items", line + "\n\n" + line + "\n", -1, "it is not whole JSON"},
      {"line of garbage", line + "\nnot json\n", -1,
       "The line is no history item: it is not whole JSON from byte 2 on (a line cut short, or "
       "changed by hand) (ERR663); in the history of ticket “AB12”, line 2 of file"},
      {"no number member", with(R"("number":"AB12",)", "") + "\n", 1, nullptr},
      {"number of another ticket", with(R"("AB12")", R"("ZZ9")") + "\n", 1, nullptr},
      {"num2 zero", with(R"("what":"Open")", R"("what":"Open","num2":0)") + "\n", 1, nullptr},
      {"change in upper case", line + "\n" + with("status_change", "STATUS_CHANGE") + "\n", -1,
       "Error parsing history record, received change text \xE2\x80\x9CSTATUS_CHANGE\xE2\x80\x9D "
       "(ERR030)"},
      {"negative num2", line + "\n" + with(R"("what":"Open")", R"("what":"Open","num2":-2)") + "\n",
       -1, "-2 is outside"},
      {"num2 beyond 32 bits",
       line + "\n" + with(R"("what":"Open")", R"("what":"Open","num2":4294967296)") + "\n", -1,
       "4294967296 is outside"},
      {"blank who", line + "\n" + with(R"("bob")", R"("  ")") + "\n", -1, "(ERR097)"},
      {"what missing", line + "\n" + with(R"(,"what":"Open")", "") + "\n", -1,
       "The line is no history item: it has no member \xE2\x80\x9Cwhat\xE2\x80\x9D (ERR663)"},
      {"timestamp of another type", line + "\n" + with(R"("Tue 05 Mar 24, 09:07")", "7") + "\n", -1,
       "The line is no history item: its member \xE2\x80\x9Ctimestamp-short\xE2\x80\x9D is not a "
       "text (ERR663)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    silo.Put("data/history/AB12.json", c.contents);
    // Starting with an old item shows that the read empties the list, even for an empty file.
    History_Vectors history{item(Change_Type::OTHER, "old", "old")};
    if (c.items >= 0) {
      Read(silo.ctx, number, history);
      ASSERT_EQ(history.size(), static_cast<std::size_t>(c.items));
      // Each accepted variant gives the same item: the number member may be absent or differ, and
      // a num2 of 0 equals none.
      for (const History_Item& h : history) {
        EXPECT_EQ(h, item(Change_Type::STATUS_CHANGE, "bob", "Open"));
      }
    } else {
      try {
        Read(silo.ctx, number, history);
        ADD_FAILURE() << "no failure";
      } catch (const Damaged_File& e) {
        EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        // The advice comes last in the message whatever the cause, after the place of the line.
        EXPECT_TRUE(std::string(e.what()).ends_with("; repair that line, or remove it"))
            << e.what();
      }
      // The lines before the failing one stay; the old list is gone.
      ASSERT_EQ(history.size(), 1u);
      // All failing cases begin with one valid line, so exactly that item is left.
      EXPECT_EQ(history[0], item(Change_Type::STATUS_CHANGE, "bob", "Open"));
    }
  }
}

TEST_F(History_Files, Removed_Change_Text_Reads_Back) {
  std::string line = k_second_line;
  // 13 is the length of "status_change". The line is placed directly because Append_History
  // refuses this change type, while the reader must still accept its text.
  line.replace(line.find("status_change"), 13, "(ERR450)");
  silo.Put("data/history/AB12.json", line + "\n");
  History_Vectors history;
  Read(silo.ctx, number, history);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].CHANGE, Change_Type::INTERNAL_REMOVED);
}

TEST_F(History_Files, Read_Checks_Silo_And_Lock_And_Keeps_List_When_File_Is_Missing) {
  History_Vectors history{item(Change_Type::OTHER, "old", "old")};
  const History_Vectors before = history;
  // A missing file fails before the list is touched, unlike a damaged line, which leaves the old
  // items gone.
  EXPECT_THROW(Read(silo.ctx, number, history), Name_Error);
  EXPECT_EQ(history, before);

  // With the file in place, the next two failures can only come from the flags.
  silo.Put("data/history/AB12.json", std::string(k_second_line) + "\n");
  silo.ctx.X_Lock_Held = false;
  try {
    Read(silo.ctx, number, history);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Reading history without lock (ERR060)");
  }
  silo.ctx.Silo_Set = false;
  // The reader lock is now held, so the unset silo is the only thing left to complain about.
  silo.ctx.R_Lock_Held = true;
  try {
    Read(silo.ctx, number, history);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Current silo isn't set (ERR215)");
  }
  EXPECT_EQ(history, before);
  silo.ctx.Silo_Set = true;
  // The exclusive lock is still off here: the reader lock alone is enough to read.
  Read(silo.ctx, number, history);
  EXPECT_EQ(history.size(), 1u);
}

TEST(Ticket_Ops_History, History_To_JSON_Puts_The_Given_Number_In_Every_Item) {
  History_Vectors history{item(Change_Type::CREATED, "a", "x"),
                          item(Change_Type::OTHER, "b", "y", 4)};
  JSON_Value array = ticket_ops::History_To_JSON(To_TNS("Q7"), history);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0]["number"], "Q7");
  EXPECT_EQ(array[1]["number"], "Q7");
  // A num2 of 0 is left out altogether, not written as 0.
  EXPECT_FALSE(array[0].contains("num2"));
  EXPECT_EQ(array[1]["num2"], 4);
  // No items give an empty array and not null.
  EXPECT_EQ(ticket_ops::History_To_JSON(To_TNS("Q7"), {}), JSON_Value::array());
}

}  // namespace
}  // namespace tw
