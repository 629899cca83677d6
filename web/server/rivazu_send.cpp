/*
 * Encodes a helper message with the key filled in and writes it over a new connection.
 */
#include "web/server/rivazu_send.hpp"

#include "web/server/spawner.hpp"

namespace tw::rivazu_send {

void Rivazu_Send(const rivazu_comms::Rivazu_Message& message) {
  Rivazu_Send_To(spawner::Helper_Address(), message);
}

void Rivazu_Send_To(const helper_connection::Helper_Address& address,
                    const rivazu_comms::Rivazu_Message& message) {
  rivazu_comms::Rivazu_Message copy = message;
  copy.Token = address.Key;
  // Encoding comes before connecting, so an overlong text raises ERR803 without a connection
  // having been opened.
  const std::string bytes = rivazu_comms::Encode(copy);
  helper_connection::Connection connection(address.Port);
  connection.Write_All(bytes);
}

}  // namespace tw::rivazu_send
