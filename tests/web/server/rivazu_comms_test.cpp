/*
 * Pins down the byte layout of the messages exchanged with a helper, and which inputs are refused.
 * A message is one kind byte followed by a fixed run of texts, each given as a first and a last
 * index, 32 bits each with the low byte first, and then its bytes. Some tests compare Encode's
 * output with hand-counted offsets, others send it back through Decode. Malformed input comes from
 * Raw_Message, which can write bounds that Encode would not produce.
 */
#include "web/server/rivazu_comms.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw::rivazu_comms {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Writes the low byte first whatever the machine's own byte order: 300 becomes 2C 01 00 00. The
// cast to unsigned makes the shift of a negative value plain bit movement.
std::string Int32(std::int32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
  return out;
}

// A message of Kind whose texts carry the given bounds and bytes.
struct Raw_Text {
  // Both bounds are inclusive, so the length is last - first + 1. Nothing ties them to the size of
  // bytes, which lets a test announce more than it supplies.
  std::int32_t first;
  std::int32_t last;
  std::string bytes;
};
std::string Raw_Message(int kind, const std::vector<Raw_Text>& texts) {
  std::string out(1, static_cast<char>(kind));
  for (const Raw_Text& t : texts) out += Int32(t.first) + Int32(t.last) + t.bytes;
  // Fills up with empty texts, written as 1 to 0, so that a case lists just the texts it is about
  // and the message is still complete.
  for (std::size_t i = texts.size(); i < Text_Count; ++i) out += Int32(1) + Int32(0);
  return out;
}

void Expect_Invalid(const std::string& data, const std::string& message) {
  try {
    Decode(data);
    ADD_FAILURE() << "no failure";
  } catch (const Constraint_Error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(Rivazu_Comms, EmptyMessageIsEightyOneBytes) {
  const std::string wire = Encode(Rivazu_Message{});
  std::string expected(1, '\0');
  for (int i = 0; i < 10; ++i) expected += Bytes({1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(wire.size(), 81u);
  EXPECT_EQ(wire, expected);
}

TEST(Rivazu_Comms, BrowserMessageLayout) {
  Rivazu_Message m;
  m.Kind = Rivazu_Command::OPEN_WEB_BROWSER;
  m.Token = "123456789012";
  m.URL = "http://127.0.0.1:7046/startcookie/12345X";
  // The offsets below are counted by hand from this length: the URL ends at 77, and seven empty
  // texts of 8 bytes bring the total to 133.
  ASSERT_EQ(m.URL.size(), 40u);
  const std::string wire = Encode(m);
  ASSERT_EQ(wire.size(), 133u);
  EXPECT_EQ(wire[0], 2);
  EXPECT_EQ(wire.substr(1, 8), Bytes({0x01, 0, 0, 0, 0x0C, 0, 0, 0}));
  EXPECT_EQ(wire.substr(9, 12), m.Token);
  EXPECT_EQ(wire.substr(21, 8), Int32(1) + Int32(0));   // Directory
  EXPECT_EQ(wire.substr(29, 8), Int32(1) + Int32(40));  // URL
  EXPECT_EQ(wire.substr(37, 40), m.URL);
}

TEST(Rivazu_Comms, LengthsCountBytes) {
  Rivazu_Message m;
  m.Kind = Rivazu_Command::MAKE_ZIP;
  m.Zip_Source = std::string(300, 'x');
  m.Zip_Target = "/tmp/zip-Ä/日本.zip";  // 17 characters, 22 bytes
  const std::string wire = Encode(m);
  // Token, Directory, URL and Zip_Work_Dir are empty: 1 + 4 * 8 bytes first.
  EXPECT_EQ(wire.substr(33, 8), Bytes({1, 0, 0, 0, 0x2C, 0x01, 0, 0}));
  // Zip_Source's bytes start at 41 and fill 300, so Zip_Target's bounds come at 341. They count
  // the 22 UTF-8 bytes, not the characters.
  EXPECT_EQ(wire.substr(41 + 300, 8), Int32(1) + Int32(22));
  EXPECT_EQ(wire.size(), 81u + 300 + 22);
}

TEST(Rivazu_Comms, WhatIsWrittenReadsBackAlike) {
  Rivazu_Message m;
  m.Kind = Rivazu_Command::SQUISH_ATTACHMENT;
  int i = 0;
  // Every text gets a different number, so two fields swapped between writing and reading would
  // not compare equal.
  for (UBS* text : Texts(m)) *text = "text " + std::to_string(i++) + " ünïcode";
  // Exactly the longest length allowed, which must still pass.
  m.Squish_Date_File = std::string(Max_Text_Length, 'z');
  m.Zip_Target.clear();
  // The explicit size keeps the zero byte and what follows it; built from the literal alone, the
  // string would end at "nul".
  m.Directory = std::string("nul\0byte", 8);
  EXPECT_EQ(Decode(Encode(m)), m);
  // Bytes after the message are not part of it.
  EXPECT_EQ(Decode(Encode(m) + "trailing"), m);
  for (int kind = 0; kind <= 4; ++kind) {
    Rivazu_Message k;
    k.Kind = static_cast<Rivazu_Command>(kind);
    EXPECT_EQ(Decode(Encode(k)).Kind, k.Kind);
  }
}

// GCC 12, optimising, takes the strings of this test's table for maybe
// uninitialized where it inlines their copies; they are not.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Indices 5 to 7 hold 3 bytes just as 1 to 3 do, and a last index below the first means empty,
// however far below. In the extreme case the length works out as -4294967294; cut down to 32 bits
// that would be 2, and two bytes of the next text would be swallowed.
TEST(Rivazu_Comms, ReadersTakeTheLengthFromBothIndices) {
  struct Case {
    const char* what;
    Raw_Text text;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"first 1", {1, 3, "abc"}, "abc"},
      {"first 5", {5, 7, "abc"}, "abc"},
      {"last below first", {1, -7, ""}, ""},
      {"last just below first", {4, 3, ""}, ""},
      {"both extreme, negative", {INT32_MAX, INT32_MIN, ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second text shows that reading stopped at the right byte: one too many or too few would
    // spoil Directory.
    const Rivazu_Message m = Decode(Raw_Message(1, {c.text, {1, 2, "ok"}}));
    EXPECT_EQ(m.Token, c.read);
    EXPECT_EQ(m.Directory, "ok");
  }
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic pop
#endif

TEST(Rivazu_Comms, InvalidMessagesAreRefused) {
  const std::string over = "Helper message text of 65537 bytes is longer than 65536 bytes (ERR801)";
  Expect_Invalid(Raw_Message(5, {}), "Unknown helper message kind 5 (ERR800)");
  // Kind 255 must be reported as 255, not as the -1 that a signed char would give.
  Expect_Invalid(Raw_Message(255, {}), "Unknown helper message kind 255 (ERR800)");
  // No text bytes follow, yet the length is what gets reported: it is checked before the bytes are
  // asked for.
  Expect_Invalid(Raw_Message(2, {{1, 65537, ""}}), over);
  // The length is worked out in 64 bits: it cannot wrap round to a small one.
  Expect_Invalid(Raw_Message(2, {{INT32_MIN, INT32_MAX, ""}}),
                 "Helper message text of 4294967296 bytes is longer than 65536 bytes (ERR801)");
  Expect_Invalid(Raw_Message(2, {{-65536, 1, ""}}),
                 "Helper message text of 65538 bytes is longer than 65536 bytes (ERR801)");

  Rivazu_Message m;
  m.Token = "123456789012";
  m.URL = "http://localhost/";
  const std::string wire = Encode(m);
  // Cuts the message at each possible place, from no bytes at all to one short of complete,
  // including inside the bounds of the empty texts at its end.
  for (std::size_t size = 0; size < wire.size(); ++size) {
    SCOPED_TRACE(size);
    Expect_Invalid(wire.substr(0, size), "Helper message ends early (ERR802)");
  }
}

TEST(Rivazu_Comms, RefusalsHappenBeforeAnythingMoreIsRead) {
  struct Case {
    const char* what;
    std::string data;
    // For "length" these are the kind, the first text's bounds, its 4 bytes and the second text's
    // bounds. Both bounds arrive in one read, and the refusal comes before a buffer of 70000 bytes
    // is filled.
    std::size_t reads;  // calls of the reader before the refusal
  };
  const std::vector<Case> cases = {
      {"kind", Raw_Message(9, {}), 1},
      {"length", Raw_Message(0, {{1, 4, "abcd"}, {1, 70000, ""}}), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t position = 0;
    std::size_t reads = 0;
    EXPECT_THROW(Read_Message([&](char* buffer, std::size_t size) {
                   ++reads;
                   // Guards the copy: on failure it leaves the lambda before memcpy could run past
                   // the end of the data.
                   ASSERT_LE(size, c.data.size() - position);
                   std::memcpy(buffer, c.data.data() + position, size);
                   position += size;
                 }),
                 Constraint_Error);
    EXPECT_EQ(reads, c.reads);
  }
}

// Encode applies the same limit as Decode but with its own error code, so the message tells which
// side refused. One byte over is enough.
TEST(Rivazu_Comms, OverlongTextsAreNotSent) {
  Rivazu_Message m;
  m.Squish_Source = std::string(Max_Text_Length + 1, 's');
  try {
    Encode(m);
    ADD_FAILURE() << "no failure";
  } catch (const Constraint_Error& e) {
    EXPECT_STREQ(e.what(),
                 "Helper message text of 65537 bytes is longer than 65536 bytes (ERR803)");
  }
}

TEST(Rivazu_Comms, ReplyBytes) {
  EXPECT_EQ(Reply_From_Byte(0), Rivazu_Reply::OK);
  EXPECT_EQ(Reply_From_Byte(1), Rivazu_Reply::FAILED);
  for (unsigned char byte : {2, 48, 255}) {
    // Without the cast the byte would be printed as a character rather than as a number.
    SCOPED_TRACE(static_cast<int>(byte));
    try {
      Reply_From_Byte(byte);
      ADD_FAILURE() << "no failure";
    } catch (const Constraint_Error& e) {
      EXPECT_EQ(e.what(),
                "Helper reply byte " + std::to_string(byte) + " is neither 0 nor 1 (ERR804)");
    }
  }
}

}  // namespace
}  // namespace tw::rivazu_comms
