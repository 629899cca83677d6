/*
 * Checks the holder of a server's PIN, cookie name, port and context: a value read before it is
 * set throws an error with a code of its own, and setting it again replaces it. The context is
 * stricter, as it must be cleared before another can be created, and the server kind comes and
 * goes with it. The tests work on local objects except the last, which goes through the free
 * functions and so changes the one object the process shares.
 */
#include "web/server/global_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/capture_output.hpp"

namespace tw::global_server {
namespace {

// Each test uses an object of its own; the process's one instance is
// State().
TEST(Global_Server, GettersOfUnsetValuesFailWithTheirCodes) {
  Global_Server_State state;
  struct Case {
    const char* what;
    std::function<void()> get;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"PIN", [&] { state.Get_PIN(); }, "PIN not set (ERR369)"},
      {"cookie", [&] { state.Get_PIN_Cookie_Name(); }, "PIN cookie name not set (ERR370)"},
      {"context", [&] { state.Get_Server_Context(); }, "Server_Context not set (ERR371)"},
      {"port", [&] { state.Get_Port(); }, "Port not set (ERR372)"},
      {"kind", [&] { state.Get_Server_T(); }, "Server_T not set (ERR393)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.get();
      // A getter that returned quietly would otherwise pass, as the check of the message runs only
      // in the catch block.
      ADD_FAILURE() << "no failure";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Global_Server, KindAndContextAreReadableExactlyWhileAContextIsSet) {
  Global_Server_State state;
  state.Set_PIN("123456");
  state.Set_Port(7046);
  state.Create_Server_Context(Server_T::S_WEB);
  EXPECT_EQ(state.Get_Server_T(), Server_T::S_WEB);
  Server_Context_R& context = state.Get_Server_Context();
  EXPECT_EQ(context.Program_Name, "Main server");
  // The same address twice shows that the getter hands out the one stored context and not a copy.
  EXPECT_EQ(&state.Get_Server_Context(), &context);

  state.Clear_Server_Context();
  EXPECT_THROW(state.Get_Server_T(), Program_Error);
  EXPECT_THROW(state.Get_Server_Context(), Program_Error);
  // Clearing with no context set must not throw, and the PIN and port outlive both calls.
  state.Clear_Server_Context();
  EXPECT_THROW(state.Get_Server_Context(), Program_Error);
  EXPECT_EQ(state.Get_PIN(), "123456");
  EXPECT_EQ(state.Get_Port(), 7046);

  // Once cleared, the object takes a new context, here of the other kind, without ERR806.
  state.Create_Server_Context(Server_T::S_UWS);
  EXPECT_EQ(state.Get_Server_T(), Server_T::S_UWS);
}

TEST(Global_Server, SecondCreateFailsAndKeepsTheFirstContext) {
  Global_Server_State state;
  state.Create_Server_Context(Server_T::S_UWS);
  Server_Context_R* first = &state.Get_Server_Context();
  first->Attachment_Staging.Set_Preferred_Silo("/silo");
  try {
    state.Create_Server_Context(Server_T::S_WEB);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Server context already set (ERR806)");
  }
  // The refused create must leave the address and the kind as they were, so that references handed
  // out earlier stay good.
  EXPECT_EQ(&state.Get_Server_Context(), first);
  EXPECT_EQ(state.Get_Server_T(), Server_T::S_UWS);
}

TEST(Global_Server, SettersReplaceAndNegativePortIsRefused) {
  Global_Server_State state;
  state.Set_PIN("111111");
  state.Set_PIN("222222");
  EXPECT_EQ(state.Get_PIN(), "222222");
  state.Set_PIN_Cookie_Name("tidewell_7046_pin");
  EXPECT_EQ(state.Get_PIN_Cookie_Name(), "tidewell_7046_pin");

  // Zero is the lowest port accepted, and the refused -1 must leave this 0 in place.
  state.Set_Port(0);
  EXPECT_EQ(state.Get_Port(), 0);
  try {
    state.Set_Port(-1);
    ADD_FAILURE() << "no failure";
  } catch (const Range_Error& e) {
    EXPECT_STREQ(e.what(), "Port -1 is negative (ERR805)");
  }
  EXPECT_EQ(state.Get_Port(), 0);

  // With no port set before, a refused one must not count as set, so the getter still throws.
  Global_Server_State fresh;
  EXPECT_THROW(fresh.Set_Port(-5), Range_Error);
  EXPECT_THROW(fresh.Get_Port(), Program_Error);
}

TEST(Global_Server, ServerContextMessagesArePrintedAndNeverStored) {
  Global_Server_State state;
  state.Create_Server_Context(Server_T::S_UWS);
  Server_Context_R& context = state.Get_Server_Context();
  const std::string out = test::Capture_Stdout([&] {
    context.Message(Message_Level::INFORMATION, "Started", Message_Mode::NONE);
    context.Message(Message_Level::WARNING, "Careful", Message_Mode::FULL);
  });
  // Modes NONE and FULL print alike here, one line for each message with the level in front.
  EXPECT_EQ(out, "INFO Started\nWARN Careful\n");
  EXPECT_TRUE(context.Message_Handler->Take_Messages().empty());
}

TEST(Global_Server, FreeFunctionsWorkOnTheProcessObject) {
  Set_PIN("424242");
  EXPECT_EQ(State().Get_PIN(), "424242");
  Create_Server_Context(Server_T::S_WEB);
  EXPECT_EQ(&Get_Server_Context(), &State().Get_Server_Context());
  EXPECT_EQ(Get_Server_T(), Server_T::S_WEB);
  // The shared object outlives this test, so a context left in it would make a later create in
  // this process fail with ERR806.
  Clear_Server_Context();
  EXPECT_THROW(Get_Server_T(), Program_Error);
}

}  // namespace
}  // namespace tw::global_server
