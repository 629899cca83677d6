/*
 * Opens a TCP connection to the local helper and moves bytes over it, turning system failures into
 * Program_Error. The constructor either leaves a connected descriptor in fd_ or throws, so
 * Write_All and Read_Byte use fd_ without testing it. Neither of them closes it when it fails; the
 * destructor does that.
 */
#include "web/server/helper_connection.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "core/errors.hpp"
#include "core/platform_localhost.hpp"

namespace tw::helper_connection {

Connection::Connection(int port) {
  const sockaddr_in address =
      platform::Localhost_IPv4(port, "Can't resolve “localhost” to an IPv4 address", "ERR807");
  for (int attempt = 1;; ++attempt) {
    // Each try gets a fresh socket, because one whose connect has failed can't be relied on for
    // another.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      throw Program_Error(std::string("Can't connect to the helper on port ") +
                          std::to_string(port) + ": " + std::strerror(errno) + " (ERR808)");
    }
    int rc;
    do {
      rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return;
    // Saved first, since close may overwrite errno. The close itself can't be left to the
    // destructor, which doesn't run when a constructor throws.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    // Only a refusal is worth another try. Eight tries have seven pauses of 250 ms between them,
    // so the pauses add up to 1.75 s.
    if (error != ECONNREFUSED || attempt == Connect_Tries) {
      throw Program_Error("Can't connect to the helper on port " + std::to_string(port) + ": " +
                          std::strerror(error) + " (ERR808)");
    }
    std::this_thread::sleep_for(Connect_Retry_Pause);
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Write_All(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Program_Error(std::string("Can't send to the helper: ") + std::strerror(errno) +
                          " (ERR809)");
    }
    // The system may take only part of the bytes: if it accepts 4 of 10, the next round sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

unsigned char Connection::Read_Byte(std::chrono::milliseconds wait) {
  // A fixed end time, so that interrupted polls don't start the wait afresh.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so once the time is used up poll is
    // skipped and 0 stands for its timeout result.
    const int rc = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      throw Program_Error(std::string("Can't read the helper's reply: ") + std::strerror(errno) +
                          " (ERR812)");
    }
    if (rc == 0) {
      throw Program_Error(
          "No reply from the helper within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
          " s (ERR811)");
    }
    unsigned char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n == 1) return byte;
    if (n == 0) throw Program_Error("The helper closed the connection before replying (ERR810)");
    if (errno == EINTR || errno == EAGAIN) continue;
    throw Program_Error(std::string("Can't read the helper's reply: ") + std::strerror(errno) +
                        " (ERR812)");
  }
}

}  // namespace tw::helper_connection
