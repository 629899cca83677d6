// Handle_Post's command table on both server kinds: a command runs only for
// its exact word, a path of two segments and a server that serves it; the
// rest answers "error (ERR050)" without running anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/listing_silo.hpp"
#include "support/server_kind.hpp"
#include "web/api/web_api.hpp"

namespace tw {
namespace {

using global_server::Server_T;

TEST(Handle_Post, CommandsRunForTheirExactWordTwoSegmentsAndTheirServerKinds) {
  test::Listing_Silo silo(
      R"("acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lrtueahx"}])");
  silo.Add({"0001", "Paint the fence"});
  test::Test_Cache cache(silo, true);
  struct Case {
    Server_T kind;
    UBS_Vectors segments;
    std::string result;   // "result" of the answer; "-": none
    std::string message;  // a piece of the first message; "": none
  };
  const std::vector<Case> cases = {
      {Server_T::S_UWS, {"api", "batch"}, "batch", ""},
      {Server_T::S_WEB, {"api", "batch"}, "batch", ""},
      {Server_T::S_UWS, {"api", "Batch"}, "error (ERR050)", ""},
      {Server_T::S_WEB, {"api", "BATCH"}, "error (ERR050)", ""},
      {Server_T::S_UWS, {"api", "batch", "x"}, "error (ERR050)", ""},
      {Server_T::S_WEB, {"api", "update", "0001"}, "error (ERR050)", ""},
      {Server_T::S_UWS, {"api", "changepw"}, "error (ERR050)", ""},
      {Server_T::S_WEB, {"api", "changepw"}, "-", "Missing change password data! (ERR416)"},
      {Server_T::S_UWS, {"api", "attach"}, "-", "(ERR075)"},
      {Server_T::S_WEB, {"api", "attach"}, "error (ERR050)", ""},
      {Server_T::S_UWS, {"api", "dropfile"}, "-", "No ticket number (ERR384)"},
      {Server_T::S_WEB, {"api", "dropfile"}, "-", "No ticket number (ERR384)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments.back() + (c.kind == Server_T::S_UWS ? " on twdesk" : " on twhall"));
    test::Server_Kind_Scope kind(c.kind);
    const std::string before = silo.silo.Read("data/tickets/0001.json");
    auto ctx = silo.Context();
    httplib::Request request;
    const std::string tag = c.kind == Server_T::S_UWS ? "desk" : "hall";
    request.body = R"({"batch_input": "ag 0001 )" + tag + "\"}";
    const JSON_Value answer =
        JSON_Value::parse(web_api::Handle_Post(c.segments, request, *ctx).body);
    EXPECT_EQ(answer.value("result", "-"), c.result);
    ASSERT_TRUE(answer.contains("msgs"));
    if (c.message.empty()) {
      EXPECT_TRUE(answer["msgs"].empty()) << answer.dump();
    } else {
      ASSERT_FALSE(answer["msgs"].empty());
      EXPECT_NE(answer["msgs"][0]["text"].get<std::string>().find(c.message), std::string::npos);
    }
    // Only the batch ran, as the acting user, on either server.
    const std::string after = silo.silo.Read("data/tickets/0001.json");
    if (c.result == "batch") {
      EXPECT_EQ(answer["batch_result"].get<std::string>().find("Command: “ag 0001 " + tag + "”\n"),
                0u);
      EXPECT_NE(after.find("\"" + tag + "\""), std::string::npos) << after;
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace tw
