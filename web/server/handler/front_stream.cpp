#include "web/server/handler/front_stream.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tw::front_stream {

namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;
// An idle connection keeps at most this much buffer.
constexpr std::size_t k_kept_capacity = 4096;

int poll_once(int fd, short events, std::chrono::milliseconds wait) {
  pollfd one{fd, events, 0};
  const int timeout = static_cast<int>(std::max<long long>(0, wait.count()));
  for (;;) {
    const int ready = ::poll(&one, 1, timeout);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// The peer's or our own address in the library's form: the numeric host
// and the port. An IPv4 peer of a socket that listens on IPv6 and IPv4 is
// shown as IPv4, as on an IPv4 socket.
void address_text(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  sockaddr* const where = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, where, &length) : ::getsockname(fd, where, &length)) != 0) return;
  if (address.ss_family == AF_INET6) {
    const sockaddr_in6 six = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) {
      sockaddr_in four{};
      four.sin_family = AF_INET;
      four.sin_port = six.sin6_port;
      std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, sizeof four.sin_addr);
      address = {};
      std::memcpy(&address, &four, sizeof four);
      length = sizeof four;
    }
  }
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  } else if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  } else {
    return;
  }
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(where, length, host.data(), static_cast<socklen_t>(host.size()), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
    ip = host.data();
  }
}

}  // namespace

void Front_Connection::Compact() {
  if (Taken == In.size() && In.capacity() > k_kept_capacity) {
    std::string().swap(In);
  } else {
    In.erase(0, Taken);
  }
  Taken = 0;
}

long Front_Connection::Read_Socket(std::size_t most) {
  thread_local std::array<char, k_read_chunk> chunk;
  ssize_t got;
  do {
    got = ::recv(Fd, chunk.data(), std::min(most, chunk.size()), 0);
  } while (got < 0 && errno == EINTR);
  if (got > 0) In.append(chunk.data(), static_cast<std::size_t>(got));
  if (got == 0) End = true;
  return got;
}

bool Front_Stream::wait_readable() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      connection_.Read_Deadline - Clock::now());
  if (left.count() <= 0) return false;
  return poll_once(connection_.Fd, POLLIN, std::min(left, timeouts_.Read)) > 0;
}

bool Front_Stream::is_readable() const {
  if (connection_.Buffered() > 0 || connection_.End) return true;
  return !connection_.Timed_Out && wait_readable();
}

bool Front_Stream::is_writable() const {
  if (poll_once(connection_.Fd, POLLOUT, timeouts_.Write) <= 0) return false;
  // Alive unless the client has closed its side: a peek gives 0 then.
  if (poll_once(connection_.Fd, POLLIN, std::chrono::milliseconds(0)) == 0) return true;
  char byte;
  return ::recv(connection_.Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t Front_Stream::read(char* ptr, size_t size) {
  while (connection_.Buffered() == 0) {
    if (connection_.End) return 0;
    if (connection_.Timed_Out || !wait_readable()) return -1;
    const long got = connection_.Read_Socket(k_read_chunk);
    if (got == 0) return 0;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
  const std::size_t count = std::min(size, connection_.Buffered());
  std::memcpy(ptr, connection_.In.data() + connection_.Taken, count);
  connection_.Taken += count;
  return static_cast<ssize_t>(count);
}

ssize_t Front_Stream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t sent = ::send(connection_.Fd, ptr + written, size - written, MSG_NOSIGNAL);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (poll_once(connection_.Fd, POLLOUT, timeouts_.Write) <= 0) return -1;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

void Front_Stream::get_remote_ip_and_port(std::string& ip, int& port) const {
  address_text(connection_.Fd, true, ip, port);
}

void Front_Stream::get_local_ip_and_port(std::string& ip, int& port) const {
  address_text(connection_.Fd, false, ip, port);
}

}  // namespace tw::front_stream
