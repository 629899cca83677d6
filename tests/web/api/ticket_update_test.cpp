// The update command through Handle_Post on both server kinds: a refused
// update of a ticket that is there answers with the refusal and the ticket,
// one of a ticket that is not there with the refusal's messages alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_answer_keys.hpp"
#include "support/listing_silo.hpp"
#include "support/server_kind.hpp"
#include "web/api/web_api.hpp"

namespace tw {
namespace {

using global_server::Server_T;
using Lines = std::vector<std::string>;

using test::Keys;
using test::Messages;

JSON_Value Update(const test::Listing_Silo& silo, const std::string& body) {
  auto ctx = silo.Context();
  httplib::Request request;
  request.body = body;
  return JSON_Value::parse(web_api::Handle_Post({"api", "update"}, request, *ctx).body);
}

TEST(Ticket_Update, ARefusalOfATicketThatIsNotThereIsAnsweredByItsMessagesAlone) {
  test::Listing_Silo silo(
      R"("acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lrtueahx"}])");
  silo.Add({"0001", "Paint the fence"});
  test::Test_Cache cache(silo, true);
  const std::string own_call = "ERR |This operation is not handled via this API call (ERR066)";
  struct Case {
    std::string body;
    Lines messages;
    bool ticket_shown;
  };
  const std::vector<Case> cases = {
      // Refused by the gate: without a number, with one of no ticket, with a ticket.
      {R"({"operation": "newticket"})", {own_call}, false},
      {R"({"operation": "newticket", "number": "0009", "title": "Another"})", {own_call}, false},
      {R"({"operation": "newticket", "number": "0001", "title": "Another"})", {own_call}, true},
      {R"({"operation": "AddTag", "number": "0001", "tag": "t"})",
       {"ERR |No recognised command given. (ERR144)",
        "ERR |This operation is not allowed via the web interface (ERR065)"},
       false},
      {R"({"operation": "removefile", "number": "0009"})",
       {"ERR |You must give the number of the attachment (ERR980)"},
       false},
      {R"({"operation": "setstatus", "number": "0009", "status": "bogus"})",
       {"ERR |Couldn't determine required status (ERR107)"},
       false},
      // Refused by the dispatch for want of the ticket.
      {R"({"operation": "addtag", "number": "0009", "tag": "t"})",
       {"ERR |Exception during operation (ERR100), CONSTRAINT_ERROR: Ticket “0009” does not "
        "appear to exist in this silo (ERR031)"},
       false},
      {R"({"operation": "addtag", "tag": "t"})",
       {"ERR |Exception during operation (ERR100), CONSTRAINT_ERROR: Ticket “” does not appear "
        "to exist in this silo (ERR031)"},
       false},
  };
  for (const Server_T kind : {Server_T::S_UWS, Server_T::S_WEB}) {
    test::Server_Kind_Scope kind_scope(kind);
    const std::string before = silo.silo.Read("data/tickets/0001.json");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.body + (kind == Server_T::S_UWS ? " on twdesk" : " on twhall"));
      const JSON_Value answer = Update(silo, c.body);
      EXPECT_EQ(Messages(answer), c.messages);
      if (c.ticket_shown) {
        EXPECT_EQ(answer.value("result", ""), "ticket");
        EXPECT_EQ(answer["ticket"]["number"], "0001");
      } else {
        EXPECT_EQ(Keys(answer), Lines{"msgs"});
      }
    }
    EXPECT_EQ(silo.silo.Read("data/tickets/0001.json"), before);
    EXPECT_FALSE(silo.silo.Exists("data/tickets/0002.json"));
    EXPECT_FALSE(silo.silo.Exists("data/tickets/0009.json"));

    // A refused update of a ticket answers with the keys of an allowed one.
    const JSON_Value refused = Update(silo, cases.at(2).body);
    const std::string tag = kind == Server_T::S_UWS ? "desk" : "hall";
    const JSON_Value allowed =
        Update(silo, R"({"operation": "addtag", "number": "0001", "tag": ")" + tag + "\"}");
    EXPECT_EQ(Messages(allowed), Lines{});
    EXPECT_EQ(Keys(refused), Keys(allowed));
  }
}

}  // namespace
}  // namespace tw
