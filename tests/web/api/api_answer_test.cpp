/*
 * Pins the exact bytes of the JSON text the API sends and the frame put around an answer. The
 * Api_Json tests compare the writer's output byte for byte, so a change of escaping, indentation
 * or member order fails here. The Api_Answer tests store messages in a client context, turn them
 * into JSON, which takes them out of its message handler, and check where result and msgs stand in
 * the finished response. The last test loads a silo's configuration and looks at the context's
 * lock flag after success and after failure.
 */
#include "web/api/api_answer.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/errors.hpp"
#include "support/listing_silo.hpp"
#include "web/api/api_json.hpp"

namespace tw {
namespace {

TEST(Api_Json, WritesNonAsciiAsUtf8AndReplacesInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each byte that belongs to no valid UTF-8 sequence becomes one U+FFFD (EF BF BD): the cut-off
  // E2 80 gives two of them, the encoded surrogate ED A0 80 three. The byte 0x7f is valid ASCII
  // above the control range and passes unescaped.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c\n\t\r\b\f", R"("a\"b\\c\n\t\r\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"“typographic” é ✓ 😀", "\"“typographic” é ✓ 😀\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"mid\xff\"dle\" ✓\x7f end", "\"mid\xEF\xBF\xBD\\\"dle\\\" ✓\x7f end\""},
      {"cut\xE2\x80", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong\xC0\xAF", "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(api_json::To_Text(JSON_Value(c.in)), c.out);
  }
}

// Plain text is checked many bytes at a time: any one byte that needs
// escaping or replacing, at any place of a block or of the bytes after the
// last whole block, must still be found.
TEST(Api_Json, EveryByteIsFoundAtEveryPlaceOfALongText) {
  const auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\f':
        return "\\f";
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      default:
        break;
    }
    if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      return hex;
    }
    // The neighbours of the byte are plain ASCII, so a byte from 0x80 up cannot complete a valid
    // sequence and is replaced on its own.
    if (c >= 0x80) return "\xEF\xBF\xBD";
    return std::string(1, static_cast<char>(c));
  };
  // Sixteen bytes, eight and one: every way the text is looked at.
  const std::string plain = "abcdefghijklmnopqrstuvwxy";
  // Tries 25 places with 256 byte values, 6400 texts in all; ASSERT_EQ ends the test at the first
  // mismatch instead of reporting thousands.
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      std::string in = plain;
      in[at] = static_cast<char>(c);
      const std::string out = "\"" + plain.substr(0, at) + escaped(static_cast<unsigned char>(c)) +
                              plain.substr(at + 1) + "\"";
      UBS text;
      json_writer::Append_UTF8_String(text, in);
      ASSERT_EQ(text, out) << "byte " << c << " at " << at;
    }
  }
}

TEST(Api_Json, MultiLineLayoutWithEmptyContainersAndNumbers) {
  JSON_Value v = JSON_Value::object();
  v["result"] = "list";
  v["n"] = 3;
  v["neg"] = -2;
  v["flag"] = false;
  v["none"] = nullptr;
  v["empty"] = JSON_Value::array();
  v["obj"] = JSON_Value::object();
  v["items"] = JSON_Value::array({"x", JSON_Value::object({{"k", "v"}})});
  EXPECT_EQ(api_json::To_Text(v),
            "{\n  \"result\": \"list\",\n  \"n\": 3,\n  \"neg\": -2,\n  \"flag\": false,\n"
            "  \"none\": null,\n  \"empty\": [\n  ],\n  \"obj\": {\n  },\n  \"items\": [\n"
            "    \"x\",\n    {\n      \"k\": \"v\"\n    }\n  ]\n}");
  // Reading the text back must give an equal value, so the line breaks inside empty containers do
  // not change the data.
  EXPECT_EQ(JSON_Value::parse(api_json::To_Text(v)), v);
}

TEST(Api_Answer, MessagesCarryLabelsInOrderAndEmptyTheHandler) {
  Client_Context_R ctx;
  ctx.Attach_New_Message_Handler();
  // The level is lowered so that the VERBOSE and DEBUG messages are stored as well and their
  // labels can be compared.
  ctx.Message_Handler->Set_Level(Message_Level::DEBUG);
  ctx.Message(Message_Level::RESPONSE, "done");
  ctx.Message(Message_Level::ERROR, "Bad “x\"y” (ERR096)");
  ctx.Message(Message_Level::WARNING, "w");
  ctx.Message(Message_Level::INFORMATION, "i");
  ctx.Message(Message_Level::VERBOSE, "v");
  ctx.Message(Message_Level::DEBUG, "d");
  const JSON_Value msgs = web_api::Messages_To_JSON(ctx);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"    ", "done"}, {"ERR ", "Bad “x\"y” (ERR096)"},
      {"WARN", "w"},    {"INFO", "i"},
      {"VRB ", "v"},    {"DEBG", "d"}};
  ASSERT_EQ(msgs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(msgs[i].begin().key(), "mtype");
    EXPECT_EQ(msgs[i]["mtype"], expected[i].first);
    EXPECT_EQ(msgs[i]["text"], expected[i].second);
  }
  // The first conversion took the messages out of the handler, so a second one finds an empty
  // list; code that needs them twice must keep the first result.
  EXPECT_TRUE(web_api::Messages_To_JSON(ctx).empty());

  Client_Context_R no_handler;
  EXPECT_THROW(web_api::Messages_To_JSON(no_handler), Program_Error);
}

TEST(Api_Answer, TailPutsResultFirstAndMessagesLast) {
  Client_Context_R ctx;
  ctx.Attach_New_Message_Handler();
  JSON_Value answer = JSON_Value::object();
  answer["rows"] = JSON_Value::array();
  // The answer has no result, so an error text is filled in behind the members already there, and
  // msgs is written even when it is empty.
  const httplib::Response r = web_api::Answer_Tail(answer, ctx, false, true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store, no-cache, max-age=0, s-maxage=0");
  EXPECT_EQ(r.body,
            "{\n  \"rows\": [\n  ],\n  \"result\": \"error (ERR049)\",\n  \"msgs\": [\n  ]\n}");

  JSON_Value post = JSON_Value::object();
  post["result"] = "ticket";
  ctx.Message(Message_Level::ERROR, "failed");
  // Assigning again replaces the value of the existing member, so the answer keeps a single result
  // in first place.
  post["result"] = "error";
  const JSON_Value sent = JSON_Value::parse(web_api::Answer_Tail(post, ctx, false, false).body);
  EXPECT_EQ(sent.begin().key(), "result");
  EXPECT_EQ(sent["result"], "error (ERR050)");
  EXPECT_EQ(sent["msgs"][0]["text"], "failed");
}

TEST(Api_Answer, MetadataIsReadUnderALockThatIsGivenBackAlsoOnFailure) {
  test::Listing_Silo silo;
  auto ctx = silo.Context();
  web_api::Maybe_Lock_And_Read_Metadata(*ctx, "test");
  EXPECT_TRUE(ctx->Config_Loaded);
  EXPECT_FALSE(ctx->R_Lock_Held);

  silo.silo.Put("meta/config.json", "{ broken");
  // Drops what the successful read above may have left in the cache, so that the broken file is
  // really read.
  silo_meta::Invalidate_Meta_Cache();
  auto failing = silo.Context();
  EXPECT_ANY_THROW(web_api::Maybe_Lock_And_Read_Metadata(*failing, "test"));
  // The read ended with an exception, so the lock can only have been given back on the way out;
  // the configuration must not count as loaded either.
  EXPECT_FALSE(failing->R_Lock_Held);
  EXPECT_FALSE(failing->Config_Loaded);
}

}  // namespace
}  // namespace tw
