/*
 * Writes one helper message and reads the reply byte from the same connection, with the started
 * helper's address looked up in the shorter form.
 */
#include "web/server/rivazu_send_wait.hpp"

#include "web/server/spawner.hpp"

namespace tw::rivazu_send_wait {

rivazu_comms::Rivazu_Reply Rivazu_Send_Wait(const rivazu_comms::Rivazu_Message& message,
                                            std::chrono::milliseconds wait) {
  return Rivazu_Send_Wait_To(spawner::Helper_Address(), message, wait);
}

rivazu_comms::Rivazu_Reply Rivazu_Send_Wait_To(const helper_connection::Helper_Address& address,
                                               const rivazu_comms::Rivazu_Message& message,
                                               std::chrono::milliseconds wait) {
  rivazu_comms::Rivazu_Message copy = message;
  copy.Token = address.Key;
  const std::string bytes = rivazu_comms::Encode(copy);
  helper_connection::Connection connection(address.Port);
  connection.Write_All(bytes);
  // The wait applies to this read alone, not to connecting or writing. A reply byte of 1 is
  // returned as FAILED, not raised.
  return rivazu_comms::Reply_From_Byte(connection.Read_Byte(wait));
}

}  // namespace tw::rivazu_send_wait
