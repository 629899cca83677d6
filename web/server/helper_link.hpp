// The way the attachment work reaches the helper process: one replaceable
// interface over the two senders (Rivazu_Send and Rivazu_Send_Wait). The
// ZIP download, the desktop windows and the preview cache send through
// Current(), which is the real helper unless a Scoped_Helper_Link has put
// another link in its place, so that tests can serve the messages in
// process (run zip, count preview runs, fail a send) without a helper
// process.
//
// The link in use is one process-wide pointer; reading it is one atomic
// load. Any thread may send at any time; a replacement must itself be safe
// to use from many threads. Only tests replace it.
#pragma once

#include <chrono>

#include "web/server/rivazu_comms.hpp"

namespace tw::helper_link {

class Helper_Link {
 public:
  // As rivazu_send::Rivazu_Send: delivers Message, no reply; raises when it
  // cannot be delivered.
  virtual void Send(const rivazu_comms::Rivazu_Message& message) = 0;
  // As rivazu_send_wait::Rivazu_Send_Wait: delivers Message and returns the
  // reply, waiting at most Wait; raises when none arrives.
  virtual rivazu_comms::Rivazu_Reply Send_Wait(const rivazu_comms::Rivazu_Message& message,
                                               std::chrono::milliseconds wait) = 0;

 protected:
  ~Helper_Link() = default;
};

// The helper process that the spawner started.
Helper_Link& Real();

// The link in use.
Helper_Link& Current();

// For tests: Replacement is the link in use until this object goes; then
// the one before it is put back. Replacement must outlive the object.
class Scoped_Helper_Link {
 public:
  explicit Scoped_Helper_Link(Helper_Link& replacement);
  ~Scoped_Helper_Link();
  Scoped_Helper_Link(const Scoped_Helper_Link&) = delete;
  Scoped_Helper_Link& operator=(const Scoped_Helper_Link&) = delete;

 private:
  Helper_Link* previous_;
};

}  // namespace tw::helper_link
