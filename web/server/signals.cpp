/*
 * Turns signals and stop requests into one atomic byte, written through Record and consumed by
 * Take_Signal. Installing and detaching use plain variables without a lock, so those two calls
 * must not overlap.
 */
#include "web/server/signals.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace tw::signals {

namespace {

// The top bit marks a pending recording and the low seven hold the kind: a pending SIG_TERM is
// 0x80 | 2 = 0x82.
constexpr std::uint8_t k_pending_bit = 0x80;
constexpr std::uint8_t k_kind_mask = 0x7F;

// The pending bit and the kind recorded last, in one word.
std::atomic<std::uint8_t> state{0};
// An atomic built on a lock could deadlock when a handler interrupts the thread that holds it.
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

struct Handled_Signal {
  int number;
  Signal_Kind kind;
};
constexpr std::array<Handled_Signal, 4> k_handled = {{
    {SIGINT, Signal_Kind::SIG_INT},
    {SIGTERM, Signal_Kind::SIG_TERM},
    {SIGUSR1, Signal_Kind::SIG_USR1},
    {SIGHUP, Signal_Kind::SIG_HUP},
}};

// The handling before Install_Signal_Handlers: the four signals, then SIGPIPE.
std::array<struct sigaction, 5> previous{};
bool attached = false;

void Record(Signal_Kind kind) {
  state.store(static_cast<std::uint8_t>(k_pending_bit | static_cast<std::uint8_t>(kind)));
}

extern "C" void Record_Signal(int number) {
  for (const Handled_Signal& handled : k_handled) {
    if (handled.number == number) Record(handled.kind);
  }
}

}  // namespace

void Install_Signal_Handlers() {
  if (attached) return;
  struct sigaction action {};
  action.sa_handler = Record_Signal;
  sigemptyset(&action.sa_mask);
  // Lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < k_handled.size(); ++i) {
    ::sigaction(k_handled[i].number, &action, &previous[i]);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous[4]);
  attached = true;
}

void Detach_Signal_Handlers() {
  if (!attached) return;
  for (std::size_t i = 0; i < k_handled.size(); ++i) {
    ::sigaction(k_handled[i].number, &previous[i], nullptr);
  }
  ::sigaction(SIGPIPE, &previous[4], nullptr);
  attached = false;
}

void Request_Stop() { Record(Signal_Kind::SIG_INT); }

bool Signal_Received() { return (state.load() & k_pending_bit) != 0; }

Signal_Kind Take_Signal() {
  // Only the pending bit is cleared: 0x82 becomes 0x02 and yields SIG_TERM, and a second call
  // finds no bit and yields SIGNONE.
  const std::uint8_t before = state.fetch_and(k_kind_mask);
  if ((before & k_pending_bit) == 0) return Signal_Kind::SIGNONE;
  return static_cast<Signal_Kind>(before & k_kind_mask);
}

void Wait_For_Signal() {
  const struct timespec pause { 0, 20'000'000 };
  while (!Signal_Received()) ::nanosleep(&pause, nullptr);
}

}  // namespace tw::signals
