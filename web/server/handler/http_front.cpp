#include "web/server/handler/http_front.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/errors.hpp"

namespace tw::http_front {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t k_read_chunk = 64 * 1024;
constexpr auto k_sweep_period = 100ms;
// Descriptors kept free for everything else the process opens.
constexpr std::size_t k_spare_descriptors = 256;

// Raises the soft limit of open files to the hard one; the connections
// that limit leaves room for.
std::size_t connections_allowed() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - k_spare_descriptors;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(-1);
  const auto files = static_cast<std::size_t>(limit.rlim_cur);
  return files > 2 * k_spare_descriptors ? files - k_spare_descriptors : files / 2;
}

// The address of a peer without its port.
std::string address_key(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof in);
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&in6), sizeof in6);
  }
  return {};
}

}  // namespace

front_stream::Timeouts Front_Server::Stream_Timeouts() const {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  front_stream::Timeouts timeouts;
  timeouts.Read = std::chrono::duration_cast<std::chrono::milliseconds>(
      seconds(read_timeout_sec_) + microseconds(read_timeout_usec_));
  timeouts.Write = std::chrono::duration_cast<std::chrono::milliseconds>(
      seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
  return timeouts;
}

Http_Front::Http_Front(Front_Server& server, const Front_Settings& settings)
    : server_(server),
      settings_(settings),
      timeouts_(server.Stream_Timeouts()),
      idle_timeout_(server.Keep_Alive_Timeout()),
      keep_alive_max_(std::max(1, server.Keep_Alive_Max())) {}

Http_Front::~Http_Front() { Stop(); }

void Http_Front::Start(int listener) {
  listener_ = listener;
  max_connections_ = std::min(settings_.Max_Connections, connections_allowed());
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event listen_event{};
  listen_event.events = EPOLLIN;
  listen_event.data.fd = listener_;
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = wake_;
  if (epoll_ < 0 || wake_ < 0 ||
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &listen_event) != 0 ||
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake_event) != 0) {
    const std::string reason = std::strerror(errno);
    Close_All();
    throw Program_Error("Can't start the HTTP front: " + reason);
  }
  accepting_ = true;
  stopping_ = false;
  const int workers = std::max(1, settings_.Workers);
  workers_count_ = workers;
  max_body_readers_ = static_cast<std::size_t>(std::max(1, workers - std::max(1, workers / 3)));
  server_.Set_Serving(true);
  workers_ = std::make_unique<httplib::ThreadPool>(workers);
  thread_ = std::thread([this] { Run(); });
}

void Http_Front::Stop() {
  if (!thread_.joinable()) {
    Close_All();
    return;
  }
  stopping_ = true;
  server_.Set_Serving(false);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  thread_.join();
  workers_->shutdown();
  workers_.reset();
  Close_All();
}

void Http_Front::Close_All() {
  {
    const std::lock_guard lock(returned_mutex_);
    returned_.clear();
  }
  for (auto& [fd, connection] : connections_) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  connections_.clear();
  waiting_per_address_.clear();
  for (int* fd : {&listener_, &epoll_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Http_Front::Run() {
  std::array<epoll_event, 256> events;
  Clock::time_point next_sweep = Clock::now() + k_sweep_period;
  while (!stopping_) {
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(k_sweep_period.count()));
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener_) {
        Accept(now);
      } else if (fd == wake_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
        Take_Back(now);
      } else {
        Readable(fd, now);
      }
    }
    if (now >= next_sweep) {
      Sweep(now);
      next_sweep = now + k_sweep_period;
    }
  }
}

void Http_Front::Accept(Clock::time_point now) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: leave the waiting connections in
        // the backlog for a while rather than spin on them.
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
        accepting_ = false;
        resume_accepting_ = now + k_sweep_period;
      }
      return;
    }
    std::string key = address_key(address);
    std::size_t& waiting = waiting_per_address_[key];
    if (connections_.size() >= max_connections_ || waiting >= settings_.Max_Waiting_Per_Address) {
      if (waiting == 0) waiting_per_address_.erase(key);
      ::close(fd);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->Fd = fd;
    connection->Address = std::move(key);
    connection->Requests_Left = keep_alive_max_;
    connection->Waiting_Since = now;
    ++waiting;
    connections_.emplace(fd, std::move(connection));
    // The request often came with the connection.
    Readable(fd, now);
    const auto added = connections_.find(fd);
    if (added != connections_.end() && !added->second->Busy && !added->second->Queued) {
      Watch(*added->second, true);
    }
  }
}

void Http_Front::Watch(Connection& connection, bool on) {
  if (connection.Watched == on) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = connection.Fd;
  ::epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, connection.Fd, &event);
  connection.Watched = on;
}

void Http_Front::Readable(int fd, Clock::time_point now) {
  const auto found = connections_.find(fd);
  if (found == connections_.end() || found->second->Busy || found->second->Queued) return;
  Connection& connection = *found->second;
  const std::size_t before = connection.Buffered();
  const long got = connection.Read_Socket(k_read_chunk);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) Close(connection);
    return;
  }
  if (got > 0) {
    if (before == 0) connection.First_Byte = now;
    connection.Last_Byte = now;
  }
  Consider(connection, now);
}

// Hands the connection over when its request is there (or the client has
// ended its side: the library then reads what there is); otherwise it
// waits in the front.
void Http_Front::Consider(Connection& connection, Clock::time_point now) {
  if (connection.Buffered() == 0) {
    connection.Head_Complete = false;
    if (connection.End) Close(connection);
    return;
  }
  const std::string_view bytes =
      std::string_view(connection.In).substr(connection.Taken, connection.Buffered());
  const request_framing::Framing framing = Frame_Request(bytes, settings_.Buffered);
  if (framing.Head_Complete && !connection.Head_Complete) connection.Head_Done = now;
  connection.Head_Complete = framing.Head_Complete;
  using request_framing::Readiness;
  const bool reads_socket = framing.State == Readiness::Early && !connection.End;
  if (reads_socket && body_readers_ >= max_body_readers_) {
    // Every worker that may read from a client is doing so: this one waits
    // its turn here, so that slow uploads leave workers for the others.
    Watch(connection, false);
    connection.Queued = true;
    queued_.push_back(connection.Fd);
    return;
  }
  if (reads_socket || framing.State == Readiness::Complete || connection.End) {
    connection.Reads_Socket = reads_socket;
    if (reads_socket) ++body_readers_;
    Dispatch(connection, framing.Body_Size, now);
  }
}

void Http_Front::Dequeue(Clock::time_point now) {
  while (body_readers_ < max_body_readers_ && !queued_.empty()) {
    const auto found = connections_.find(queued_.front());
    queued_.pop_front();
    if (found == connections_.end() || !found->second->Queued) continue;
    found->second->Queued = false;
    Consider(*found->second, now);
  }
}

void Http_Front::Dispatch(Connection& connection, std::uint64_t body_size, Clock::time_point now) {
  Watch(connection, false);
  if (!connection.Served) {
    connection.Served = true;
    const auto waiting = waiting_per_address_.find(connection.Address);
    if (waiting != waiting_per_address_.end() && --waiting->second == 0) {
      waiting_per_address_.erase(waiting);
    }
  }
  const auto allowance =
      std::chrono::seconds(body_size / std::max<std::size_t>(1, settings_.Min_Body_Rate));
  connection.Read_Deadline = now + settings_.Body_Timeout + allowance;
  connection.Busy = true;
  Connection* const handed = &connection;
  queued_work_.fetch_add(1);
  workers_->enqueue([this, handed] {
    Work(*handed);
    Give_Back(handed);
  });
}

// On a worker thread: one pass of the library's connection loop.
void Http_Front::Work(Connection& connection) {
  queued_work_.fetch_sub(1);
  ++busy_workers_;
  struct Done {
    std::atomic<int>& busy;
    bool counted_free = false;
    ~Done() {
      if (!counted_free) --busy;
    }
  } done{busy_workers_};
  for (;;) {
    if (stopping_) {
      connection.Close = true;
      return;
    }
    front_stream::Front_Stream stream(connection, timeouts_);
    bool closed = false;
    bool served = false;
    try {
      served = server_.Serve(stream, connection.Requests_Left == 1, closed);
    } catch (...) {
      served = false;
    }
    --connection.Requests_Left;
    connection.Close = !served || closed || connection.Requests_Left <= 0 || stopping_;
    connection.Timed_Out = false;
    connection.Compact();
    if (connection.Close || !Next_Request_Here(connection, done.counted_free)) return;
  }
}

// A client that sends its next request as soon as it has the answer gets
// it served by the same worker, for as long as every request handed over
// finds a free worker: the hand-over back and forth would cost more than
// the request.
bool Http_Front::Next_Request_Here(Connection& connection, bool& counted_free) {
  if (settings_.Linger.count() <= 0 || connection.Buffered() != 0 || connection.End) return false;
  // Leaves when a request handed over finds no free worker, counting
  // itself free at once so that one worker leaves for each such request.
  const auto others_wait = [this] {
    int busy = busy_workers_.load();
    while (queued_work_.load() > workers_count_ - busy) {
      if (busy_workers_.compare_exchange_weak(busy, busy - 1)) return true;
    }
    return false;
  };
  const Clock::time_point end = Clock::now() + settings_.Linger;
  constexpr timespec k_slice{0, 1000000};
  for (;;) {
    if (others_wait()) {
      counted_free = true;
      return false;
    }
    if (Clock::now() >= end) return false;
    pollfd one{connection.Fd, POLLIN, 0};
    const int ready = ::ppoll(&one, 1, &k_slice, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) break;
  }
  if (connection.Read_Socket(k_read_chunk) <= 0) return false;
  const std::string_view bytes = std::string_view(connection.In).substr(connection.Taken);
  if (Frame_Request(bytes, settings_.Buffered).State != request_framing::Readiness::Complete) {
    return false;
  }
  connection.Read_Deadline = Clock::now() + settings_.Body_Timeout;
  return true;
}

void Http_Front::Give_Back(Connection* connection) {
  {
    const std::lock_guard lock(returned_mutex_);
    returned_.push_back(connection);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void Http_Front::Take_Back(Clock::time_point now) {
  std::vector<Connection*> back;
  {
    const std::lock_guard lock(returned_mutex_);
    back.swap(returned_);
  }
  for (Connection* connection : back) {
    connection->Busy = false;
    if (connection->Reads_Socket) --body_readers_;
    connection->Reads_Socket = false;
    if (connection->Close) {
      Close(*connection);
      continue;
    }
    connection->Waiting_Since = now;
    connection->First_Byte = now;
    connection->Last_Byte = now;
    connection->Head_Complete = false;
    const int fd = connection->Fd;
    Consider(*connection, now);
    const auto kept = connections_.find(fd);
    if (kept != connections_.end() && !kept->second->Busy && !kept->second->Queued) {
      Watch(*kept->second, true);
    }
  }
  Dequeue(now);
}

void Http_Front::Sweep(Clock::time_point now) {
  if (!accepting_ && now >= resume_accepting_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener_;
    accepting_ = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) == 0;
  }
  std::vector<Connection*> closing;
  std::vector<Connection*> timed_out;
  for (auto& [fd, owned] : connections_) {
    Connection& connection = *owned;
    if (connection.Busy) continue;
    if (connection.Queued) {
      if (now - connection.Head_Done > settings_.Body_Timeout) closing.push_back(&connection);
    } else if (connection.Buffered() == 0) {
      if (now - connection.Waiting_Since > idle_timeout_) closing.push_back(&connection);
    } else if (!connection.Head_Complete &&
               now - connection.First_Byte > settings_.Header_Timeout) {
      closing.push_back(&connection);
    } else if (connection.Head_Complete && now - connection.Head_Done > settings_.Body_Timeout) {
      closing.push_back(&connection);
    } else if (now - connection.Last_Byte > timeouts_.Read) {
      timed_out.push_back(&connection);
    }
  }
  for (Connection* connection : closing) Close(*connection);
  for (Connection* connection : timed_out) {
    connection->Timed_Out = true;
    Dispatch(*connection, 0, now);
  }
}

void Http_Front::Close(Connection& connection) {
  Watch(connection, false);
  if (!connection.Served) {
    const auto waiting = waiting_per_address_.find(connection.Address);
    if (waiting != waiting_per_address_.end() && --waiting->second == 0) {
      waiting_per_address_.erase(waiting);
    }
  }
  const int fd = connection.Fd;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  connections_.erase(fd);
}

}  // namespace tw::http_front
