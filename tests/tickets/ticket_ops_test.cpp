/*
 * Writes tickets into a temporary silo, reads them back and compares bytes, fields and errors.
 * full_ticket() and k_full_file are the same ticket as a value and as file text, so a change to
 * one needs the same change in the other. The tests of odd or bad content parse that text, change
 * a member, place the result with silo.Put and call Read. Reading needs a lock of either kind and
 * writing needs the exclusive one, which the fixture sets at the start.
 */
#include "tickets/ticket_ops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/string_types.hpp"
#include "support/temp_silo.hpp"

namespace tw {
namespace {

using ticket_ops::Read;
using ticket_ops::Write_Ticket;

// A ticket that uses every field, with escapes and non-ASCII text (é, ✓ and
// an emoji above U+FFFF) in the fields that keep them.
Ticket full_ticket() {
  Ticket t;
  t.NUMBER = To_TNS("AB12");
  t.TITLE = To_OLS("Printer jams");
  // Each hex escape is followed by a character that is no hex digit, since a digit there would
  // become part of the escape.
  t.SUMMARY = To_MLS("Line one\n\tsaid \"hi\" \\ \xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80/end");
  // The file names this status "Abandoned", not after the enumerator.
  t.STATUS = Status::GAVEUP;
  t.TAGS = {To_OLS("printer"), To_OLS("urgent")};
  t.ENTRIES = {{To_MLS("Checked the rollers.\r\nNo luck."), 1, To_OLS("alice"), false},
               {To_MLS("hidden note"), 2, To_OLS("bob"), true}};
  // "0001" is text and must keep its leading zeros through a write and a read.
  t.PROPERTIES = {{To_OLS("Priority"), To_OLS("High")}, {To_OLS("Relates_To"), To_OLS("0001")}};
  t.ATTACHMENTS = {
      {"R\xC3\xA9sum\xC3\xA9.pdf", "a1_resume.pdf", 1, To_OLS("alice"), To_MLS("scan"), false}};
  return t;
}

const char* const k_full_file = R"json({
  "number": "AB12",
  "title": "Printer jams",
  "summary": "Line one\n\tsaid \"hi\" \\ \u00E9 \u2713 \uD83D\uDE00/end",
  "status": "Abandoned",
  "tags": [
    "printer",
    "urgent"
  ],
  "entries": [
    {
      "text": "Checked the rollers.\r\nNo luck.",
      "entry_number": 1,
      "who": "alice",
      "hidden": false
    },
    {
      "text": "hidden note",
      "entry_number": 2,
      "who": "bob",
      "hidden": true
    }
  ],
  "properties": [
    {
      "key": "Priority",
      "value": "High"
    },
    {
      "key": "Relates_To",
      "value": "0001"
    }
  ],
  "attachments": [
    {
      "original_filename": "R\u00E9sum\u00E9.pdf",
      "stored_basename": "a1_resume.pdf",
      "attachment_number": 1,
      "who": "alice",
      "comment": "scan",
      "hidden": false
    }
  ]
}
)json";

// What a ticket with only number and title looks like: the status defaults to "New", and an empty
// array still takes two lines, with the closing bracket on its own.
const char* const k_empty_file = R"json({
  "number": "7",
  "title": "t",
  "summary": "",
  "status": "New",
  "tags": [
  ],
  "entries": [
  ],
  "properties": [
  ],
  "attachments": [
  ]
}
)json";

class Ticket_Files : public ::testing::Test {
 protected:
  // The exclusive lock allows both reading and writing, so only the lock test has to change the
  // flags.
  void SetUp() override { silo.ctx.X_Lock_Held = true; }
  test::Temp_Silo silo;
};

TEST_F(Ticket_Files, Write_Gives_Pretty_Layout_And_Reads_Back_Byte_For_Byte) {
  Ticket empty;
  empty.NUMBER = To_TNS("7");
  empty.TITLE = To_OLS("t");
  struct Case {
    Ticket item;
    const char* file;
  } cases[] = {{full_ticket(), k_full_file}, {empty, k_empty_file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.NUMBER.str());
    std::string name = "data/tickets/" + c.item.NUMBER.str() + ".json";
    Write_Ticket(silo.ctx, c.item);
    std::string written = silo.Read(name);
    EXPECT_EQ(written, c.file);
    // The bytes are taken as unsigned char because a signed char from 0x80 up is negative and
    // would pass the comparison.
    for (unsigned char ch : written) ASSERT_LT(ch, 0x80);

    Ticket back;
    Read(silo.ctx, c.item.NUMBER, back);
    EXPECT_EQ(back, c.item);
    EXPECT_EQ(back.SUMMARY.str(), c.item.SUMMARY.str());
    // Writing what was just read must reproduce the file, so the read has lost nothing that the
    // writer puts out.
    Write_Ticket(silo.ctx, back);
    EXPECT_EQ(silo.Read(name), written);
  }
}

TEST_F(Ticket_Files, Reader_Takes_Members_By_Name_And_Next_Write_Restores_Order) {
  // Members reversed, compact, with blanks and an unknown member.
  JSON_Value reordered = JSON_Value::object();
  JSON_Value original = json_reader::Parse(k_full_file);
  std::vector<std::string> keys;
  for (auto& member : original.items()) keys.push_back(member.key());
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) reordered[*key] = original[*key];
  // The reader must pass over a member it does not know, and the next write must drop it: the
  // comparison with k_full_file at the end would fail if it survived.
  reordered["colour"] = "green";
  // The blanks before the object, the one-space indent and the line end must make no difference to
  // the reader.
  silo.Put("data/tickets/AB12.json", "  " + reordered.dump(1) + "\n");

  Ticket back;
  Read(silo.ctx, To_TNS("AB12"), back);
  EXPECT_EQ(back, full_ticket());
  Write_Ticket(silo.ctx, back);
  EXPECT_EQ(silo.Read("data/tickets/AB12.json"), k_full_file);
}

TEST_F(Ticket_Files, Number_Member_Is_Cleaned_And_Must_Match_The_File) {
  JSON_Value j = json_reader::Parse(k_full_file);
  // Cleaning turns "ab-12" into "AB12": letters go to upper case and the hyphen is dropped. Only
  // then is it compared with the number asked for.
  j["number"] = "ab-12";
  silo.Put("data/tickets/AB12.json", j.dump());
  Ticket back;
  Read(silo.ctx, To_TNS("AB12"), back);
  EXPECT_EQ(back.NUMBER.str(), "AB12");

  j["number"] = "AB13";
  silo.Put("data/tickets/AB12.json", j.dump());
  Ticket partial;
  // A title from before the call, to see how far a failed read gets.
  partial.TITLE = To_OLS("old title");
  try {
    Read(silo.ctx, To_TNS("AB12"), partial);
    FAIL() << "no failure";
  } catch (const Constraint_Error& e) {
    EXPECT_EQ(e.what(),
              "Consistency problem: ticket has different number from filename. (ERR028); in "
              "ticket “AB12”, file “" +
                  silo.Path("data/tickets/AB12.json") + "”");
  }
  // The number is stored in the ticket before the comparison fails, and the title has not been
  // reached by then. A caller must therefore not use the ticket after a failed read.
  EXPECT_EQ(partial.NUMBER.str(), "AB13");
  EXPECT_EQ(partial.TITLE.str(), "old title");
}

TEST_F(Ticket_Files, Bad_Content_Fails_The_Read) {
  struct Case {
    const char* name;
    // Gets the parsed full ticket, valid until this changes one member, so the failure belongs to
    // that member.
    std::function<void(JSON_Value&)> change;
    const char* message_part;
    // True for integers that are out of range, such as 2147483648, one more than a signed 32-bit
    // number can hold. A 2.0 is refused for its type instead, although its value is whole.
    bool range_error;
  } cases[] = {
      {"lower-case status", [](JSON_Value& j) { j["status"] = "new"; },
       "Error parsing ticket, received status text \xE2\x80\x9Cnew\xE2\x80\x9D (ERR029)", false},
      {"entry number 0", [](JSON_Value& j) { j["entries"][0]["entry_number"] = 0; }, "0 is outside",
       true},
      {"attachment number beyond 32 bits",
       [](JSON_Value& j) { j["attachments"][0]["attachment_number"] = 2147483648LL; },
       "2147483648 is outside", true},
      {"entry number as a fraction", [](JSON_Value& j) { j["entries"][1]["entry_number"] = 2.0; },
       "type must be integer", false},
      {"hidden as a string", [](JSON_Value& j) { j["entries"][0]["hidden"] = "false"; },
       "type must be boolean", false},
      {"blank property value", [](JSON_Value& j) { j["properties"][1]["value"] = "   "; },
       "Empty OLS type is not allowed (ERR097)", false},
      {"empty tag", [](JSON_Value& j) { j["tags"][1] = ""; },
       "JSON_To_OLS_Vector has exception (ERR356), ", false},
      {"empty who", [](JSON_Value& j) { j["attachments"][0]["who"] = "  "; }, "(ERR097)", false},
      {"missing status", [](JSON_Value& j) { j.erase("status"); }, "key 'status' not found", false},
      {"title of another type", [](JSON_Value& j) { j["title"] = 5; }, "type must be string",
       false},
      {"entry that is no object", [](JSON_Value& j) { j["entries"][1] = "x"; },
       "type must be object", false},
      {"tags that are no array", [](JSON_Value& j) { j["tags"] = "printer"; }, "type must be array",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each case so that the changes do not add up.
    JSON_Value j = json_reader::Parse(k_full_file);
    c.change(j);
    silo.Put("data/tickets/AB12.json", j.dump());
    Ticket back;
    try {
      Read(silo.ctx, To_TNS("AB12"), back);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      // The cast gives a null pointer for another exception class, so this checks both ways: a
      // range failure must be a Range_Error and the others must not be.
      EXPECT_EQ(dynamic_cast<const Range_Error*>(&e) != nullptr, c.range_error);
    }
  }
}

TEST_F(Ticket_Files, Text_That_Is_Not_JSON_Names_The_Source) {
  // The text stops after the comma, so the object is never closed.
  silo.Put("data/tickets/AB12.json", "{\"number\": \"AB12\",");
  Ticket back;
  EXPECT_THROW(
      {
        try {
          Read(silo.ctx, To_TNS("AB12"), back);
        } catch (const JSON_Parse_Error& e) {
          // Searching backwards from position 0 can match only at the start, which makes this a
          // test of the prefix.
          EXPECT_EQ(std::string(e.what()).rfind("<data>: ", 0), 0u) << e.what();
          // Thrown on so that the outer EXPECT_THROW still sees the exception and checks its type.
          throw;
        }
      },
      JSON_Parse_Error);
  // A file that is absent gives Name_Error and not a parse error.
  EXPECT_THROW(Read(silo.ctx, To_TNS("ZZ99"), back), Name_Error);
}

TEST_F(Ticket_Files, Silo_And_Lock_Are_Checked) {
  Ticket t = full_ticket();
  // The case without a silo holds the exclusive lock, so the silo is the only thing wrong. The two
  // functions report the same fault under different error numbers, hence two messages per case.
  struct Case {
    const char* name;
    bool silo_set, r_lock, x_lock;
    const char* read_message;   // nullptr: read works
    const char* write_message;  // nullptr: write works
  } cases[] = {
      {"no silo", false, false, true, "Current silo isn't set (ERR200)",
       "Current silo isn't set (ERR214)"},
      {"no lock", true, false, false, "Reading ticket without lock (ERR059)",
       "Writing ticket without lock (ERR061)"},
      {"reader lock", true, true, false, nullptr, "Writing ticket without lock (ERR061)"},
      {"exclusive lock", true, false, true, nullptr, nullptr},
  };
  // Placed directly, since Write_Ticket would itself need the silo and lock flags under test.
  silo.Put("data/tickets/AB12.json", k_full_file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    silo.ctx.Silo_Set = c.silo_set;
    silo.ctx.R_Lock_Held = c.r_lock;
    silo.ctx.X_Lock_Held = c.x_lock;
    Ticket back;
    if (c.read_message) {
      try {
        Read(silo.ctx, t.NUMBER, back);
        ADD_FAILURE() << "read worked";
      } catch (const Program_Error& e) {
        EXPECT_STREQ(e.what(), c.read_message);
      }
    } else {
      Read(silo.ctx, t.NUMBER, back);
      EXPECT_EQ(back, t);
    }
    if (c.write_message) {
      try {
        Write_Ticket(silo.ctx, t);
        ADD_FAILURE() << "write worked";
      } catch (const Program_Error& e) {
        EXPECT_STREQ(e.what(), c.write_message);
      }
    } else {
      Write_Ticket(silo.ctx, t);
    }
  }
}

TEST_F(Ticket_Files, Invalid_UTF8_Leaves_The_File_Untouched) {
  Write_Ticket(silo.ctx, full_ticket());
  Ticket bad = full_ticket();
  // E9 opens a three-byte sequence in UTF-8, but the text ends there, so it cannot be turned into
  // JSON.
  bad.SUMMARY = To_MLS("caf\xE9");
  EXPECT_THROW(Write_Ticket(silo.ctx, bad), Constraint_Error);
  // The failure must come before the old file is replaced; otherwise a bad text would cost the
  // user the stored ticket.
  EXPECT_EQ(silo.Read("data/tickets/AB12.json"), k_full_file);
}

TEST_F(Ticket_Files, Ticket_Exists_Needs_Both_Files) {
  TNS n = To_TNS("AB12");
  struct Case {
    bool ticket_file, history_file, exists;
  } cases[] = {
      {false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const Case& c : cases) {
    // Gives a trace such as "01" for a history file without a ticket file.
    SCOPED_TRACE(std::to_string(c.ticket_file) + std::to_string(c.history_file));
    // Both files go first so that none is left from the case before. Removing a file that is
    // absent is no error.
    std::filesystem::remove(silo.Path("data/tickets/AB12.json"));
    std::filesystem::remove(silo.Path("data/history/AB12.json"));
    if (c.ticket_file) silo.Put("data/tickets/AB12.json", k_full_file);
    // An empty history file is enough: its presence counts, not its contents.
    if (c.history_file) silo.Put("data/history/AB12.json", "");
    EXPECT_EQ(ticket_ops::Ticket_Exists(silo.ctx, n), c.exists);
    if (c.exists) {
      EXPECT_NO_THROW(ticket_ops::Check_Ticket_Exists(silo.ctx, n));
    } else {
      try {
        ticket_ops::Check_Ticket_Exists(silo.ctx, n);
        ADD_FAILURE() << "no failure";
      } catch (const Constraint_Error& e) {
        // The literal is split before AB12 because A and B are hex digits and would otherwise be
        // taken into the \x9C escape.
        EXPECT_STREQ(e.what(),
                     "Ticket \xE2\x80\x9C"
                     "AB12\xE2\x80\x9D does not appear to exist in this "
                     "silo (ERR031)");
      }
    }
  }
}

}  // namespace
}  // namespace tw
