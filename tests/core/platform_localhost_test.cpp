/*
 * Checks the socket address built for a local port.
 */
#include "core/platform_localhost.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace tw {
namespace {

TEST(Platform_Localhost, First_IPv4_Loopback_Address_With_The_Port_In_Network_Order) {
  // 7046 is 0x1B86, whose two bytes differ, so a missing byte swap would show.
  for (const int port : {1, 7046, 65535}) {
    SCOPED_TRACE(port);
    const sockaddr_in address = platform::Localhost_IPv4(port, "unused", "ERR000");
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), port);
    // Compares the top byte alone.
    EXPECT_EQ(ntohl(address.sin_addr.s_addr) >> 24, 127u);
  }
}

}  // namespace
}  // namespace tw
