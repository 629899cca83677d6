// The batch command's access check through the request handler: acl_batch
// and the acl_debug trace, told to the caller and the server console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "support/handler_fixture.hpp"

namespace tw {
namespace {

using global_server::Server_T;
using Lines = std::vector<std::string>;

// "<mtype>|<text>" of the answer's messages about the batch's access check.
Lines Access_Messages(const std::string& body) {
  Lines texts;
  const JSON_Value answer = JSON_Value::parse(body);
  for (const JSON_Value& m : answer.at("msgs")) {
    const std::string text = m.at("text").get<std::string>();
    if ((text.starts_with("ACL: ") && text.find("batch") != std::string::npos) ||
        text.find("(ERR278)") != std::string::npos) {
      texts.push_back(m.at("mtype").get<std::string>() + "|" + text);
    }
  }
  return texts;
}

TEST(Batch_Command, AclDebugTracesTheCheckAndTheRefusal) {
  testing::Env_Guard level{"TW_MESSAGELEVEL", "DEBUG"};
  struct Case {
    std::string allowed;  // acl_batch
    Lines messages;
    bool runs;
  };
  const std::vector<Case> cases = {
      {R"(["bob"])",
       {"DEBG|ACL: batch API check", "DEBG|ACL: user NOT allowed to access batch API ",
        "ERR |ACL: permission denied for batch API", "ERR |Exception during operation (ERR278)"},
       false},
      {R"(["bob", "ListingTester"])", {"DEBG|ACL: batch API check"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    test::Handler_Fixture desk(
        Server_T::S_UWS,
        std::string(test::k_open_acl) + R"(, "acl_debug": true, "acl_batch": )" + c.allowed);
    const test::Handled h = desk.Call(
        "POST", "/api/batch", {{"Cookie", test::k_test_pin_cookie + "=" + test::k_test_pin}},
        R"({"batch_input": "frobnicate"})");
    EXPECT_EQ(Access_Messages(h.body()), c.messages) << h.body();
    EXPECT_EQ(JSON_Value::parse(h.body()).contains("batch_result"), c.runs);
    // The trace and the refusal are printed as well; the failure's own text
    // only on the console.
    for (const std::string& m : c.messages) {
      const std::string text = m.substr(5);
      if (text.starts_with("ACL: ")) {
        EXPECT_NE(h.console.find(text), std::string::npos) << text << "\n" << h.console;
      }
    }
    EXPECT_EQ(h.console.find("Exception during operation (ERR279): PERMISSION_DENIED") !=
                  std::string::npos,
              !c.runs)
        << h.console;
  }
}

// A line whose command word names an operation that reads the server's own
// files is refused whatever its argument words: none is read, no file is
// copied, and the batch goes on.
TEST(Batch_Command, CopyFileLinesAreRefusedByTheirCommandWord) {
  test::Handler_Fixture desk;
  const std::string refused =
      "Refusing this operation via via batch interface (WRN287).\nNo_op is set (WRN289).\n";
  const std::vector<std::string> lines = {
      "af 0001 /etc/hostname c",           "af 0001 /etc/hostname", "af 0001", "af",
      "quiet copyfile 0001 /etc/hostname", "AF \"\" /etc/hostname"};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const test::Handled h = desk.Call(
        "POST", "/api/batch", {{"Cookie", test::k_test_pin_cookie + "=" + test::k_test_pin}},
        JSON_Value{{"batch_input", line + "\nnt"}}.dump());
    const JSON_Value answer = JSON_Value::parse(h.body());
    ASSERT_TRUE(answer.contains("batch_result")) << h.body();
    const std::string result = answer.at("batch_result").get<std::string>();
    EXPECT_EQ(result.substr(0, result.find("Command: “nt”")),
              "Command: “" + line + "”\n" + refused);
    EXPECT_NE(result.find("Command: “nt”\nNo_op is set (WRN289).\n"), std::string::npos) << result;
  }
}

}  // namespace
}  // namespace tw
