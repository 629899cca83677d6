#include "web/server/handler/front_stream.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tw::front_stream {

namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;
// An idle connection keeps at most this much buffer.
constexpr std::size_t k_kept_capacity = 4096;
// The bytes of a body read from its file into the buffer at a time.
constexpr std::size_t k_body_block = 1 << 20;
// A longer head is cut (the library answers 400).
constexpr std::size_t k_head_most = 1 << 20;
// The end of a chunked answer, as the library writes it.
constexpr std::string_view k_chunked_end = "0\r\n\r\n";
// The interim answer to "Expect: 100-continue", as the library writes it.
constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";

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
  // What the body's file held past the body: the next request's bytes.
  if (Body_File) {
    std::string rest;
    if (Body_File->Take(rest, static_cast<std::size_t>(Body_File->Unread()))) In += rest;
    Body_File.reset();
  }
}

void Front_Connection::Start_Request(std::uint64_t body_most) {
  Meter = request_meter::Request_Meter(body_most, k_head_most, Framing);
  Fault = Framing.Fault;
  Routed = false;
  Error_Status = 0;
  Framing = request_framing::Framing();
}

void Take_Over(Front_Connection* connection, const httplib::Request& request,
               httplib::Response& response) {
  if (connection == nullptr || !response.content_provider_ ||
      !response.is_chunked_content_provider_ || request.method == "HEAD") {
    return;
  }
  // The library calls the provider once more for each part; the first call
  // hands the provider to the front and ends the library's part of the
  // answer, whose end the stream then drops.
  response.content_provider_ = [connection, provider = std::move(response.content_provider_)](
                                   std::size_t offset, std::size_t, httplib::DataSink& sink) {
    connection->Pump = std::make_unique<Answer_Pump>();
    connection->Pump->Provider = provider;
    connection->Pump->Offset = offset;
    connection->Drop_End = true;
    connection->Last_Progress = Clock::now();
    sink.done();
    return true;
  };
}

// The framing of each part is the library's: its length in hexadecimal,
// CRLF, the part, CRLF; an empty part ends the answer unframed, and the end
// is a part of length 0.
Answer_Pump::Result Answer_Pump::Send(int fd, std::chrono::milliseconds wait,
                                      const std::atomic<bool>& stopping,
                                      Clock::time_point& last_progress) {
  httplib::DataSink sink;
  sink.write = [this](const char* data, std::size_t length) {
    More = length > 0;
    Offset += length;
    if (length > 0) {
      char digits[2 * sizeof length + 1];
      const int n = std::snprintf(digits, sizeof digits, "%zx", length);
      Out.append(digits, static_cast<std::size_t>(n)).append("\r\n");
      Out.append(data, length).append("\r\n");
    }
    return true;
  };
  sink.done = [this] {
    More = false;
    Out += k_chunked_end;
  };
  sink.is_writable = [] { return true; };
  for (;;) {
    while (Sent < Out.size()) {
      if (stopping) return Result::FAILED;
      const ssize_t sent =
          ::send(fd, Out.data() + Sent, Out.size() - Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        Sent += static_cast<std::size_t>(sent);
        last_progress = Clock::now();
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (poll_once(fd, POLLOUT, wait) <= 0) return Result::WAIT;
      } else {
        return Result::FAILED;
      }
    }
    Out.clear();
    Sent = 0;
    if (!More) return Result::DONE;
    if (stopping) return Result::FAILED;
    try {
      if (!Provider(Offset, 0, sink)) return Result::FAILED;
    } catch (...) {
      return Result::FAILED;
    }
  }
}

long Front_Connection::Read_Socket(std::size_t most, const char** data) {
  thread_local std::array<char, k_read_chunk> chunk;
  ssize_t got;
  do {
    got = ::recv(Fd, chunk.data(), std::min(most, chunk.size()), 0);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    if (data == nullptr) {
      In.append(chunk.data(), static_cast<std::size_t>(got));
    } else {
      *data = chunk.data();
    }
  }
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
  if (connection_.Body_File && connection_.Body_File->Unread() > 0) return true;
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
  using request_meter::Stop;
  const auto stopped = [this]() -> ssize_t {
    return connection_.Meter.Stopped() == Stop::END ? 0 : -1;
  };
  if (connection_.Meter.Stopped() != Stop::NONE) return stopped();
  while (connection_.Buffered() == 0) {
    if (connection_.Body_File && connection_.Body_File->Unread() > 0) {
      // The buffer is taken: the body's next block takes its place.
      connection_.Taken = 0;
      if (!connection_.Body_File->Take(connection_.In, k_body_block)) return -1;
      continue;
    }
    if (connection_.End) return 0;
    if (connection_.Timed_Out || !wait_readable()) return -1;
    // Nothing is left for the library in the buffer: it starts again.
    connection_.In.clear();
    connection_.Taken = 0;
    const long got = connection_.Read_Socket(k_read_chunk);
    if (got == 0) return 0;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
  const char* const at = connection_.In.data() + connection_.Taken;
  const std::size_t count = connection_.Meter.Admit(at, std::min(size, connection_.Buffered()));
  if (count == 0) return stopped();
  std::memcpy(ptr, at, count);
  connection_.Taken += count;
  return static_cast<ssize_t>(count);
}

ssize_t Front_Stream::write(const char* ptr, size_t size) {
  // The first run of a request whose body the front reads answers nothing.
  if (connection_.Deferred) return static_cast<ssize_t>(size);
  if (std::string_view(ptr, size) == k_continue) {
    if (connection_.Continue_Sent) return static_cast<ssize_t>(size);
    connection_.Continue_Sent = true;
  }
  if (connection_.Drop_End) {
    connection_.Drop_End = false;
    if (std::string_view(ptr, size) == k_chunked_end) return static_cast<ssize_t>(size);
  }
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
