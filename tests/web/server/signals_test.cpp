/*
 * Checks that signals and stop requests end up in one pending slot that Take_Signal reads and
 * empties. The handlers installed by Install_Signal_Handlers and the call Request_Stop both write
 * to that slot, and a later write replaces an earlier one. The signals are raised in the test
 * process itself, so the fixture has to restore the slot and the handlers around each test.
 */
#include "web/server/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace tw::signals {
namespace {

// The signal state is the process's own: every test starts and ends with
// nothing pending and the handlers detached.
class Signals_Test : public ::testing::Test {
 protected:
  void SetUp() override { Take_Signal(); }
  void TearDown() override {
    // Handlers are detached first, so that no signal can be recorded again after the slot has been
    // emptied.
    Detach_Signal_Handlers();
    Take_Signal();
  }
};

TEST_F(Signals_Test, NothingPendingTakesNone) {
  EXPECT_FALSE(Signal_Received());
  EXPECT_EQ(Take_Signal(), Signal_Kind::SIGNONE);
  EXPECT_FALSE(Signal_Received());
}

TEST_F(Signals_Test, StopRequestIsTakenOnceAsSigint) {
  Request_Stop();
  EXPECT_TRUE(Signal_Received());
  // Asking twice shows that Signal_Received only looks; Take_Signal is what clears the slot.
  EXPECT_TRUE(Signal_Received());
  EXPECT_EQ(Take_Signal(), Signal_Kind::SIG_INT);
  EXPECT_FALSE(Signal_Received());
  EXPECT_EQ(Take_Signal(), Signal_Kind::SIGNONE);
}

TEST_F(Signals_Test, InstalledHandlersRecordTheLastSignalOnly) {
  struct Case {
    std::vector<int> raised;
    Signal_Kind taken;
  };
  // SIGTERM and SIGUSR1 appear in both orders, so the result must follow the time of arrival and
  // not a ranking of the signals.
  const std::vector<Case> cases = {
      {{SIGINT}, Signal_Kind::SIG_INT},
      {{SIGTERM}, Signal_Kind::SIG_TERM},
      {{SIGUSR1}, Signal_Kind::SIG_USR1},
      {{SIGHUP}, Signal_Kind::SIG_HUP},
      {{SIGTERM, SIGUSR1}, Signal_Kind::SIG_USR1},
      {{SIGUSR1, SIGTERM}, Signal_Kind::SIG_TERM},
      {{SIGHUP, SIGINT, SIGHUP}, Signal_Kind::SIG_HUP},
  };
  Install_Signal_Handlers();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.raised));
    // raise returns only after the handler has run, so the slot can be checked without waiting.
    for (int number : c.raised) ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(Signal_Received());
    EXPECT_EQ(Take_Signal(), c.taken);
    EXPECT_EQ(Take_Signal(), Signal_Kind::SIGNONE);
  }
}

TEST_F(Signals_Test, StopRequestAfterSignalReplacesIt) {
  Install_Signal_Handlers();
  ::raise(SIGUSR1);
  Request_Stop();
  EXPECT_EQ(Take_Signal(), Signal_Kind::SIG_INT);
}

TEST_F(Signals_Test, WaitReturnsAtOnceWhenPendingAndLeavesItPending) {
  Request_Stop();
  // The request comes first because the wait would otherwise block the test.
  Wait_For_Signal();
  EXPECT_TRUE(Signal_Received());
  EXPECT_EQ(Take_Signal(), Signal_Kind::SIG_INT);
}

TEST_F(Signals_Test, DetachGivesBackThePreviousHandlingAndSigpipeIsIgnoredMeanwhile) {
  const auto handler_of = [](int number) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
  };
  // The later checks for SIG_DFL mean something only if the process started out that way, so a
  // different start stops the test here.
  ASSERT_EQ(handler_of(SIGTERM), SIG_DFL);
  ASSERT_EQ(handler_of(SIGPIPE), SIG_DFL);
  Install_Signal_Handlers();
  EXPECT_NE(handler_of(SIGTERM), SIG_DFL);
  // While SIGPIPE is ignored, writing to a closed connection gives an error instead of ending the
  // process.
  EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
  Detach_Signal_Handlers();
  for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(handler_of(number), SIG_DFL);
  }
}

}  // namespace
}  // namespace tw::signals
