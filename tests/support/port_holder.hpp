// A socket listening on a port for as long as the object lives, so that a
// server started meanwhile finds the port taken.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tw::test {

class Port_Holder {
 public:
  // Listens on Port at Address (INADDR_ANY, INADDR_LOOPBACK, host order);
  // Listening() tells whether that worked.
  Port_Holder(int port, std::uint32_t address) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 ::listen(fd_, 1) == 0;
  }
  ~Port_Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Port_Holder(const Port_Holder&) = delete;
  Port_Holder& operator=(const Port_Holder&) = delete;

  bool Listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

}  // namespace tw::test
