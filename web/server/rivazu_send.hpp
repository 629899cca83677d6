// Rivazu_Send: delivers one helper message to the helper process and expects
// no reply (opening the web browser or a file browser). Each call uses a
// connection of its own and takes no lock; any thread.
#pragma once

#include "web/server/helper_connection.hpp"
#include "web/server/rivazu_comms.hpp"

namespace tw::rivazu_send {

// Sends a copy of Message with its Token set to the helper's key, to the
// helper that Start_Spawner started, and closes the connection. Failures to
// resolve, connect or write (helper_connection), ERR813 when no helper was
// started, and ERR803 for a text over the limit pass to the caller; nothing
// is logged. A message that the helper drops is not noticed.
void Rivazu_Send(const rivazu_comms::Rivazu_Message& message);

// The same to the helper at Address, with Address's key.
void Rivazu_Send_To(const helper_connection::Helper_Address& address,
                    const rivazu_comms::Rivazu_Message& message);

}  // namespace tw::rivazu_send
