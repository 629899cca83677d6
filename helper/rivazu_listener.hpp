// The helper's listener: one TCP socket on the first IPv4 address of
// "localhost", and the loop that takes one connection at a time, reads one
// helper message from it (every read waiting at most 1 s), checks the
// message's key, carries the command out and, for MAKE_ZIP and
// SQUISH_ATTACHMENT, answers with one byte. Those two are dropped when their
// sender has already closed the connection (it gave up waiting while the
// message was queued): "Rivazu dropped the “make zip” request: its sender
// has gone" (INFORMATION; "squish attachment" likewise), nothing is run and
// no file appears after the sender removed its own. A failure while handling one
// connection is reported and the loop goes on with the next; only DIE_NOW or
// an aborted wait for connections ends it.
#pragma once

#include "core/string_types.hpp"
#include "helper/helper_args.hpp"
#include "helper/rivazu_context.hpp"

namespace tw::rivazu_listener {

class Listener {
 public:
  // Resolves "localhost" with an IPv4-only hint and listens on its first
  // address at Port: address reuse and close-on-exec on, a backlog of 15.
  // Raises Program_Error "Rivazu can't resolve “localhost” to an IPv4
  // address: <reason> (ERR819)" or "Rivazu can't listen on port <p>:
  // <reason> (ERR820)".
  explicit Listener(int port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Serves connections until DIE_NOW or an aborted wait. Messages go through
  // Context (console-only); the key is never written anywhere. Needs SIGCHLD
  // blocked (child_processes::Prepare_Child_Signals).
  void Run(Rivazu_Context_R& context, const UBS& key, const helper_args::Time_Limits& limits);

 private:
  int fd_ = -1;
};

}  // namespace tw::rivazu_listener
