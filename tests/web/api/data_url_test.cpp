// The data URL of an upload and its strict Base64 decoding.
#include "web/api/data_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw {
namespace {

// Joins the pieces that the decoder hands to its callback, so short texts can be compared as a
// whole.
std::string decoded(std::string_view text) {
  std::string bytes;
  data_url::Decode_Base64(text, [&](std::string_view piece) { bytes += piece; });
  return bytes;
}

TEST(Data_Url, ThePayloadFollowsTheFirstMarkerAfterTheDataPrefix) {
  struct Case {
    std::string uri;
    std::string payload;  // or the code of the refusal
  };
  // The prefix must stand at the very start and in lower case. The payload is cut after the first
  // ";base64," and not checked: in the third case the rest, ";base64,QQ==", is returned although
  // it is no Base64.
  const std::vector<Case> cases = {
      {"data:text/plain;base64,aGVsbG8=", "aGVsbG8="}, {"data:;base64,", ""},
      {"data:a;base64,;base64,QQ==", ";base64,QQ=="},  {"DATA:text/plain;base64,aGk=", "ERR388"},
      {" data:text/plain;base64,aGk=", "ERR388"},      {"text/plain;base64,data:aGk=", "ERR388"},
      {"data:text/plain,hello%20there", "ERR389"},     {"data;base64,aGk=", "ERR388"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    if (c.payload.starts_with("ERR")) {
      try {
        data_url::Base64_Payload(c.uri);
        ADD_FAILURE() << "accepted";
      } catch (const Constraint_Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.payload), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(data_url::Base64_Payload(c.uri), c.payload);
    }
  }
}

TEST(Data_Url, Base64IsDecodedStrictly) {
  struct Case {
    std::string text;
    std::string bytes;  // or the code of the refusal
  };
  // ERR630 is a byte outside the alphabet, ERR631 a "=" where no padding may stand, ERR632 a wrong
  // count. "aGVsb" has five symbols: four give "hel" and the fifth holds only six bits, less than
  // a byte. "-_-_" and "+/+/" are the same bits in two alphabets.
  const std::vector<Case> cases = {
      {"aGVsbG8=", "hello"},    {"aGVsbG8", "hello"},  // padding may be left out
      {"aGVsbA==", "hell"},     {"aGVsbA", "hell"},       {"", ""},
      {"-_-_", "\xfb\xff\xbf"},  // the URL-safe symbols
      {"+/+/", "\xfb\xff\xbf"}, {"aGVs\nbG8=", "ERR630"}, {"aGVs bG8=", "ERR630"},
      {"aGk%3D", "ERR630"},     {"a=Gk", "ERR631"},       {"A===", "ERR631"},
      {"====", "ERR631"},       {"aGVsb", "ERR632"},  // one symbol over
      {"aGk==", "ERR632"},                            // padded to no multiple of four
      {"aG=", "ERR632"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.bytes.starts_with("ERR")) {
      std::string handed;
      try {
        data_url::Decode_Base64(c.text, [&](std::string_view piece) { handed += piece; });
        ADD_FAILURE() << "accepted";
      } catch (const Constraint_Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.bytes), std::string::npos) << e.what();
      }
      // A refused text hands on nothing, not even the sound groups before the fault, such as
      // "aGVs" ahead of the line break.
      EXPECT_EQ(handed, "");
      EXPECT_THROW(data_url::Check_Base64(c.text), Constraint_Error);
    } else {
      EXPECT_EQ(decoded(c.text), c.bytes);
      // The check returns the decoded size without handing out bytes, and must agree with what the
      // decoder delivers.
      EXPECT_EQ(data_url::Check_Base64(c.text), c.bytes.size());
    }
  }
  try {
    data_url::Check_Base64("aGk\r=");
  } catch (const Constraint_Error& e) {
    EXPECT_STREQ(e.what(),
                 "Base64 content holds the byte 0x0d at offset 3, outside its alphabet (ERR630)");
  }
}

TEST(Data_Url, LongContentIsHandedOnInBoundedPieces) {
  // Two full pieces and a rest of at least seven bytes, so that a third, shorter piece is needed.
  const std::size_t size = data_url::Decode_Piece * 2 + 7;
  std::string text;
  for (std::size_t i = 0; i < size / 3 * 4 + 4; ++i) text += "AQID"[i % 4];
  // Cuts the text to whole groups of four symbols, rounded up. The content may thus be up to two
  // bytes longer than size, which is why the total is compared with Check_Base64 below.
  text.resize((size + 2) / 3 * 4);
  std::vector<std::size_t> pieces;
  std::string bytes;
  data_url::Decode_Base64(text, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    bytes += piece;
  });
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], data_url::Decode_Piece);
  EXPECT_EQ(bytes.size(), data_url::Check_Base64(text));
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x01\x02\x03\x01\x02\x03", 6));
}

}  // namespace
}  // namespace tw
