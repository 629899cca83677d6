// The signal state of a web server: SIGINT, SIGTERM, SIGUSR1 and SIGHUP, and
// the stop command of the personal server, become one pending request that
// the main loop polls once a second and acts on. A handler only records what
// arrived; all work happens later on the main loop's thread.
//
// One slot: a recording made while another is still pending replaces its
// kind, so only the kind recorded last is ever taken. The state is one
// lock-free atomic byte (a pending bit and the kind), so the handlers are safe
// in signal context and every operation is atomic with respect to every
// other; Take_Signal reads the kind and clears the pending bit in one step.
#pragma once

#include <array>
#include <string_view>

namespace tw::signals {

// Nothing pending, then the four kinds in the order of their literals.
// The literals carry an underscore because <signal.h> defines SIGINT and the
// others as macros; their images are the plain signal names.
enum class Signal_Kind { SIGNONE = 0, SIG_INT = 1, SIG_TERM = 2, SIG_USR1 = 3, SIG_HUP = 4 };
inline constexpr std::array<std::string_view, 5> Signal_Kind_Images = {
    "SIGNONE", "SIGINT", "SIGTERM", "SIGUSR1", "SIGHUP"};

// Attaches the four recording handlers (SIGINT, SIGTERM, SIGUSR1, SIGHUP, in
// this order) and ignores SIGPIPE, so that a peer that closes a connection
// early cannot end the process. The handling each signal had before is kept
// for Detach_Signal_Handlers. A second call while attached does nothing.
void Install_Signal_Handlers();
// Gives the four signals and SIGPIPE back the handling they had before
// Install_Signal_Handlers. Does nothing when not attached.
void Detach_Signal_Handlers();

// Records a stop as if SIGINT had arrived (the web stop command): SIG_INT.
void Request_Stop();
// Whether a recording is pending; changes nothing.
bool Signal_Received();
// The kind recorded last when one is pending, which is then no longer
// pending; SIGNONE (and no change) otherwise.
Signal_Kind Take_Signal();
// Returns once a recording is pending, without taking it. It looks every
// 20 ms; no program blocks on it today.
void Wait_For_Signal();

}  // namespace tw::signals
