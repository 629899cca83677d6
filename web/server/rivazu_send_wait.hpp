// Rivazu_Send_Wait: delivers one helper message and waits for the helper's
// one-byte reply (building a ZIP file, running the preview script), whose
// arrival tells the caller that the helper's work is done. Each call uses a
// connection of its own and takes no lock; any thread.
#pragma once

#include <chrono>

#include "web/server/helper_connection.hpp"
#include "web/server/rivazu_comms.hpp"

namespace tw::rivazu_send_wait {

// Sends as Rivazu_Send does, then waits at most Wait for the reply byte
// (rivazu_comms::Zip_Reply_Wait or Squish_Reply_Wait, longer than the
// helper's own limit for the command) and returns it. Besides Rivazu_Send's
// failures: a byte other than 0 or 1 (ERR804), a connection that ends first,
// as when the helper dropped the message (ERR810), no reply in time (ERR811).
// The connection is closed in every case.
rivazu_comms::Rivazu_Reply Rivazu_Send_Wait(const rivazu_comms::Rivazu_Message& message,
                                            std::chrono::milliseconds wait);

// The same to the helper at Address, with Address's key.
rivazu_comms::Rivazu_Reply Rivazu_Send_Wait_To(const helper_connection::Helper_Address& address,
                                               const rivazu_comms::Rivazu_Message& message,
                                               std::chrono::milliseconds wait);

}  // namespace tw::rivazu_send_wait
