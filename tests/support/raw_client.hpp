// A raw client connection to a loopback port, for tests that need the exact
// bytes of a conversation: requests sent in pieces or half, answers read as
// they arrive.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace tw::test {

// A raw client connection on a loopback port.
class Raw {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  // Whether every byte went out.
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void End_Sending() { ::shutdown(fd_, SHUT_WR); }
  // What arrives until the server closes, Quiet passes without a byte, or
  // Most has passed; Closed tells whether the server closed.
  std::string Receive(std::chrono::milliseconds quiet,
                      std::chrono::milliseconds most = std::chrono::seconds(20)) {
    return receive([](const std::string&) { return false; }, quiet, most);
  }
  // What arrives until it holds Text, the server closes, or Most has passed.
  std::string Receive_Until(const std::string& text,
                            std::chrono::milliseconds most = std::chrono::seconds(20)) {
    return receive([&](const std::string& got) { return got.find(text) != std::string::npos; },
                   most, most);
  }
  bool Closed() const { return closed_; }

 private:
  // Receives until Done holds for what arrived, the server closes, Quiet
  // passes without a byte, or Most has passed.
  template <typename Done>
  std::string receive(Done done, std::chrono::milliseconds quiet, std::chrono::milliseconds most) {
    std::string got;
    const Clock::time_point end = Clock::now() + most;
    closed_ = false;
    while (!done(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      pollfd one{fd_, POLLIN, 0};
      if (::poll(&one, 1, static_cast<int>(std::min(quiet, left).count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace tw::test
