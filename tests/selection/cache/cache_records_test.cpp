/*
 * Checks the byte form of the search cache's records and how it is read back. Records are written
 * with Write_Record into a UBS and handed to a Record_Reader, which decodes them with Read_Record
 * or steps over them with Skip_Record; Same_Record then compares with letter case counted. Damage
 * is made by editing the written bytes, and both ways of reading must stop with the same text. The
 * last two tests make records from ticket and history files in a temporary silo.
 */
#include "selection/cache/cache_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/cache_files.hpp"
#include "support/cache_tickets.hpp"
#include "support/temp_silo.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw {
namespace {

using search_cache::Record_Reader;
using search_cache::Write_Record;

// Low byte first whatever the machine's byte order: 0x0102 gives 02 01 00 00.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// A text is its lower bound, here 1, its upper bound and its characters, so "A1" takes 10 bytes:
// 01 00 00 00, 02 00 00 00, 41 31. An empty text has the bounds 1 and 0 and takes 8.
std::string text(const std::string& s) { return le32(1) + le32(s.size()) + s; }

History_Item created_item() {
  History_Item h;
  h.TIMESTAMP_8601 = "2024-03-05 09:07:03";
  h.TIMESTAMP_LOCALE = "Tue Mar 05 09:07:03 2024";
  h.TIMESTAMP_SHORT = "Tue 05 Mar 24, 09:07";
  h.CHANGE = Change_Type::CREATED;
  h.WHO = To_OLS("alice");
  h.WHAT = To_MLS("Made");
  return h;
}

TEST(Cache_Records, RecordOfMinimalTicketHasTheDocumentedBytes) {
  TCR r;
  r.T.NUMBER = To_TNS("A1");
  r.T.STATUS = Status::OPEN;
  // With a history of one item, that item is both first and last, so its bytes are expected twice
  // while H_COUNT stays 1.
  r.H_FIRST = r.H_LAST = created_item();
  r.E_COUNT = 0;
  r.A_COUNT = 0;
  r.H_COUNT = 1;
  // Eight different bytes reveal a wrong byte order: 08 must come first.
  r.T_TIMESTAMP = 0x0102030405060708;
  r.H_TIMESTAMP = -1;

  const std::string item = text("2024-03-05 09:07:03") + text("Tue Mar 05 09:07:03 2024") +
                           text("Tue 05 Mar 24, 09:07") + std::string(1, '\0') + text("alice") +
                           text("Made") + le32(0);
  // Literals with zero bytes inside carry an explicit length, since a std::string made from a
  // plain literal would end at the first zero.
  const std::string expected =
      std::string("\x01\0\0\0\x02\0\0\0A1", 10) + std::string("\x01\0\0\0\0\0\0\0", 8) +
      std::string("\x01\0\0\0\0\0\0\0", 8) + "\x01" + std::string(4, '\0') + std::string(4, '\0') +
      std::string(8, '\0') + item + item + le32(0) + le32(0) + le32(1) +
      std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + std::string(8, '\xFF');

  UBS out;
  Write_Record(out, r);
  EXPECT_EQ(out, expected);

  Record_Reader reader(out);
  TCR back;
  reader.Read_Record(back);
  EXPECT_TRUE(reader.At_End());
  EXPECT_TRUE(search_cache::Same_Record(back, r));
}

TEST(Cache_Records, FullRecordAndVectorsReadBackEqual) {
  TCR r = test::Sample_Record("ZX90", 3);
  r.T.ENTRIES = {{To_MLS("note\nline"), 2, To_OLS("bob"), true}};
  r.T.ATTACHMENTS = {{"a b.pdf", "1_a_b.pdf", 1, To_OLS("carol"), To_MLS("c"), false}};
  UBS out;
  Write_Record(out, r);
  // Nothing separates the records: reading b correctly shows that reading a took exactly its own
  // bytes.
  Write_Record(out, test::Sample_Record("ZX91", 0));
  Record_Reader reader(out);
  TCR a, b;
  reader.Read_Record(a);
  reader.Read_Record(b);
  EXPECT_TRUE(reader.At_End());
  EXPECT_TRUE(search_cache::Same_Record(a, r));
  EXPECT_TRUE(search_cache::Same_Record(b, test::Sample_Record("ZX91", 0)));

  History_Vectors history = {created_item(), created_item()};
  history[1].CHANGE = Change_Type::ADD_ENTRY;
  history[1].NUM2 = 7;
  UBS h;
  search_cache::Write_History(h, history);
  Record_Reader hr(h);
  EXPECT_EQ(hr.Read_History(), history);
}

TEST(Cache_Records, SameRecordSeesLetterCase) {
  TCR a = test::Sample_Record("Q1", 1);
  TCR b = a;
  b.T.TITLE = To_OLS(a.T.TITLE.str() + "X");
  EXPECT_FALSE(search_cache::Same_Record(a, b));
  // Starting again from a leaves the case of one tag as the only difference; with the longer title
  // still there, == would be false too.
  b = a;
  b.T.TAGS[0] = To_OLS("TAG0");
  EXPECT_TRUE(a == b);  // the record's == ignores case like every OLS
  EXPECT_FALSE(search_cache::Same_Record(a, b));
}

// The one-line texts of a record (title, tags, property keys and values, the
// history items' who) read back as they were stored when they are texts an
// OLS can hold, blanks at their ends included; other texts, which only
// damage gives, are cleaned.
TEST(Cache_Records, OneLineTextsReadBackAsStored) {
  // A single blank at an end stays, but in a text with a double blank the run is dropped at the
  // start and shrunk to one inside. A tab inside becomes a blank, while the byte 01, the bytes of
  // é and the backquote vanish.
  struct Case {
    std::string stored, read;
  } cases[] = {
      {" ops", " ops"},   {"ops ", "ops "},       {" ", " "},
      {" a b ", " a b "}, {"a~b_c!", "a~b_c!"},   {"", ""},
      {"  ops", "ops"},   {"a  b", "a b"},        {"a\tb", "a b"},
      {"x\x01", "x"},     {"caf\xC3\xA9", "caf"}, {"a`b", "ab"},
      {"\x01", ""},
  };
  TCR r = test::Sample_Record("Q1", 1);
  r.T.TITLE = r.T.TAGS[0] = r.T.PROPERTIES[0].KEY = r.T.PROPERTIES[0].VALUE = r.H_FIRST.WHO =
      r.H_LAST.WHO = To_OLS("@");
  UBS marked;
  Write_Record(marked, r);
  for (const Case& c : cases) {
    SCOPED_TRACE("“" + c.stored + "”");
    UBS data = marked;
    // The marker is sought with its bounds, 9 bytes in all, because they must change with the
    // text: putting in " ops" makes the upper bound 4. Going on from at + 1 moves past the place
    // just filled.
    for (std::size_t at = data.find(text("@")); at != UBS::npos;
         at = data.find(text("@"), at + 1)) {
      data.replace(at, text("@").size(), text(c.stored));
    }
    Record_Reader reader(data);
    TCR back;
    reader.Read_Record(back);
    EXPECT_TRUE(reader.At_End());
    for (const OLS* read : {&back.T.TITLE, &back.T.TAGS[0], &back.T.PROPERTIES[0].KEY,
                            &back.T.PROPERTIES[0].VALUE, &back.H_FIRST.WHO, &back.H_LAST.WHO}) {
      EXPECT_EQ(read->str(), c.read);
    }
  }
  // A tab at an end of a ticket's text gives a blank there, which a record
  // keeps through its file.
  r.T.TITLE = To_OLS("\tFirst\t");
  UBS out;
  Write_Record(out, r);
  Record_Reader reader(out);
  TCR back;
  reader.Read_Record(back);
  EXPECT_EQ(back.T.TITLE.str(), " First ");
}

TEST(Cache_Records, DamagedDataIsRefusedWithItsCode) {
  UBS good;
  Write_Record(good, test::Sample_Record("B7", 2));
  struct Case {
    std::string name;
    std::string data;
    std::string code;
  };
  std::string bad_status = good;
  // The number takes 8 + 2 bytes, the title 8 + 11 and the summary 8 + 14, so the status byte is
  // at offset 51. The ASSERT below stops the test if another value stands there.
  const std::size_t status_at = 10 + text("Title of B7").size() + text("Summary of B7\n").size();
  ASSERT_EQ(bad_status[status_at], '\x01');
  bad_status[status_at] = '\x09';
  // The change type of the first history item.
  std::string bad_change = good;
  {
    const TCR sample = test::Sample_Record("B7", 2);
    UBS item;
    search_cache::Write_History_Item(item, sample.H_FIRST);
    // Counted from the end: 16 bytes of times, 12 of counts and two history items lead back to the
    // start of the first item, whose three time stamps precede its change type. This relies on
    // both items having the same size.
    const std::size_t change_at =
        good.size() - 2 * item.size() - 12 - 16 + text(sample.H_FIRST.TIMESTAMP_8601).size() +
        text(sample.H_FIRST.TIMESTAMP_LOCALE).size() + text(sample.H_FIRST.TIMESTAMP_SHORT).size();
    ASSERT_EQ(bad_change[change_at], static_cast<char>(sample.H_FIRST.CHANGE));
    bad_change[change_at] = '\x40';
  }
  std::string negative = good;
  // The four bytes before the two 8-byte times are the last count, H_COUNT; with all bits set they
  // read as -1.
  negative.replace(good.size() - 16 - 4, 4, le32(0xFFFFFFFF));
  // The huge text claims 2147483647 characters where 2 follow. In the number cases, substr(10)
  // drops the good number, bounds included, so that another can take its place.
  const Case cases[] = {
      {"cut", good.substr(0, good.size() - 1), "(ERR700)"},
      {"huge text", le32(1) + le32(0x7FFFFFFF) + "AB", "(ERR701)"},
      {"huge vector", text("B7") + text("") + text("") + '\x01' + le32(0xFFFFFFFF), "(ERR701)"},
      {"status", bad_status, "(ERR702)"},
      {"change type", bad_change, "(ERR702)"},
      {"negative count", negative, "(ERR703)"},
      {"lower-case number", text("b7") + good.substr(10), "(ERR704)"},
      {"empty number", text("") + good.substr(10), "(ERR704)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record_Reader reader(c.data);
    TCR r;
    // Declared outside the try block so that skipping can be held to the whole text, not just to
    // the code.
    std::string read_failure;
    try {
      reader.Read_Record(r);
      ADD_FAILURE() << "no failure";
    } catch (const Constraint_Error& e) {
      read_failure = e.what();
      EXPECT_NE(read_failure.find(c.code), std::string::npos) << read_failure;
    }
    // Stepping over the record fails at the same place with the same text.
    Record_Reader skipper(c.data);
    try {
      skipper.Skip_Record();
      ADD_FAILURE() << "no failure when skipping";
    } catch (const Constraint_Error& e) {
      EXPECT_EQ(std::string(e.what()), read_failure);
    }
  }
}

TEST(Cache_Records, SkipRecordStepsOverWholeRecords) {
  TCR full = test::Sample_Record("ZX90", 3);
  full.T.ENTRIES = {{To_MLS("note"), 2, To_OLS("bob"), true}};
  full.T.ATTACHMENTS = {{"a.pdf", "1_a.pdf", 1, To_OLS("carol"), To_MLS("c"), false}};
  UBS data;
  Write_Record(data, full);
  const std::size_t first_end = data.size();
  Write_Record(data, test::Sample_Record("Q7", 0));
  Record_Reader reader(data);
  EXPECT_EQ(reader.Skip_Record(), "ZX90");
  EXPECT_EQ(reader.Position(), first_end);
  EXPECT_EQ(reader.Skip_Record(), "Q7");
  EXPECT_TRUE(reader.At_End());
}

// Each record's number and end position as Reader steps over (Skip) or
// reads the data, then the failure text where it stops.
std::vector<std::string> walk(const std::string& data, bool skip) {
  Record_Reader reader(data);
  std::vector<std::string> steps;
  TCR record;
  try {
    while (!reader.At_End()) {
      std::string number;
      if (skip) {
        number = reader.Skip_Record();
      } else {
        reader.Read_Record(record);
        number = record.T.NUMBER.str();
      }
      steps.push_back(number + "@" + std::to_string(reader.Position()));
    }
  } catch (const Constraint_Error& e) {
    // The failure text becomes the last step, so comparing two walks checks how far they came,
    // where the records ended and why they stopped.
    steps.push_back(e.what());
  }
  return steps;
}

// Stepping over records accepts exactly what reading accepts: every byte of
// two records replaced by telling values, and every cut, stop both at the
// same record with the same text.
TEST(Cache_Records, SkipRecordAgreesWithReadRecordOnEveryDamage) {
  TCR full = test::Sample_Record("ZX90", 3);
  full.T.ENTRIES = {{To_MLS("note"), 2, To_OLS("bob"), true}};
  full.T.ATTACHMENTS = {{"a.pdf", "1_a.pdf", 1, To_OLS("carol"), To_MLS("c"), false}};
  UBS good;
  Write_Record(good, full);
  Write_Record(good, test::Sample_Record("Q7", 1));
  ASSERT_EQ(walk(good, true).size(), 2U);
  for (std::size_t at = 0; at < good.size(); ++at) {
    // The test above has 0x09 refused as a status and 0x40 as a change type; 0x61 is a lower-case
    // letter, and 0x7F, 0x80 or 0xFF in the high byte of a 4-byte number makes it huge or
    // negative.
    for (const int value : {0x00, 0x01, 0x02, 0x09, 0x0D, 0x40, 0x61, 0x7F, 0x80, 0xFF}) {
      std::string data = good;
      data[at] = static_cast<char>(value);
      ASSERT_EQ(walk(data, true), walk(data, false)) << "byte " << at << " set to " << value;
    }
    const std::string cut = good.substr(0, at);
    ASSERT_EQ(walk(cut, true), walk(cut, false)) << "cut at " << at;
  }
}

TEST(Cache_Records, MakeCacheRecordCountsVisibleItemsAndDropsEntries) {
  test::Temp_Silo silo;
  silo.ctx.X_Lock_Held = true;
  Ticket t = test::Write_Sample_Ticket(silo.ctx, "AB1", 2);
  // Items whose last field is true are left out of the counts: this entry gives E_COUNT 0, and of
  // the two attachments only y counts.
  t.ENTRIES = {{To_MLS("hidden"), 1, To_OLS("bob"), true}};
  t.ATTACHMENTS = {{"x", "1_x", 1, To_OLS("bob"), MLS(), true},
                   {"y", "2_y", 2, To_OLS("bob"), MLS(), false}};
  ticket_ops::Write_Ticket(silo.ctx, t);

  TCR r;
  search_cache::Make_Cache_Record(silo.ctx, To_TNS("AB1"), r);
  EXPECT_EQ(r.E_COUNT, 0);
  EXPECT_EQ(r.A_COUNT, 1);
  EXPECT_EQ(r.H_COUNT, 2);
  EXPECT_TRUE(r.T.ENTRIES.empty());
  EXPECT_TRUE(r.T.ATTACHMENTS.empty());
  EXPECT_EQ(r.T.TITLE.str(), t.TITLE.str());
  EXPECT_EQ(r.H_FIRST.CHANGE, Change_Type::CREATED);
  EXPECT_EQ(r.H_LAST.CHANGE, Change_Type::OTHER);
  EXPECT_EQ(r.T_TIMESTAMP, search_cache::File_Time_Seconds(silo.Path("data/tickets/AB1.json")));
  EXPECT_GT(r.H_TIMESTAMP, 0);

  UBS out;
  Write_Record(out, r);
  Record_Reader reader(out);
  TCR back;
  reader.Read_Record(back);
  EXPECT_TRUE(search_cache::Same_Record(back, r));
}

TEST(Cache_Records, MakeCacheRecordFailsWithoutHistoryOrLock) {
  test::Temp_Silo silo;
  silo.ctx.X_Lock_Held = true;
  test::Write_Sample_Ticket(silo.ctx, "AB2", 0);
  // An empty history leaves no first or last item to put in a record.
  silo.Put("data/history/AB2.json", "");
  TCR r;
  try {
    search_cache::Make_Cache_Record(silo.ctx, To_TNS("AB2"), r);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Ticket “AB2” has no history, so it cannot be cached (ERR705)");
  }
  silo.ctx.X_Lock_Held = false;
  EXPECT_THROW(search_cache::Make_Cache_Record(silo.ctx, To_TNS("AB2"), r), Program_Error);
  // A missing file has the time -1, which a record can also hold, as H_TIMESTAMP does in the first
  // test.
  EXPECT_EQ(search_cache::File_Time_Seconds(silo.Path("nothing")), -1);
}

}  // namespace
}  // namespace tw
