#include "web/server/handler/http_front.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "core/errors.hpp"
#include "web/server/handler/arriving_body.hpp"

namespace tw::http_front {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t k_read_chunk = 64 * 1024;
constexpr auto k_sweep_period = 100ms;
// What a lingering close reads and drops of the client's bytes at a time.
constexpr std::size_t k_drain_chunk = 256 * 1024;

// The connection that a worker thread is serving, while it serves it.
thread_local front_stream::Front_Connection* serving = nullptr;

struct Serving_Scope {
  explicit Serving_Scope(front_stream::Front_Connection& connection) { serving = &connection; }
  ~Serving_Scope() { serving = nullptr; }
  Serving_Scope(const Serving_Scope&) = delete;
  Serving_Scope& operator=(const Serving_Scope&) = delete;
};

// The bytes the socket holds that the client has not taken yet.
int unsent_bytes(int fd) {
  int unsent = 0;
  return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}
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

// Whether Status, of an answer the library made without routing its
// request, refuses the request's head or framing.
bool refused_head(int status) {
  return status == 400 || status == 413 || status == 414 || status == 431 || status == 501;
}

}  // namespace

Front_Server::Front_Server() {
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (serving == nullptr) return HandlerResponse::Unhandled;
    serving->Routed = true;
    return before_body(*serving, request, response);
  });
  set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    front_stream::Take_Over(serving, request, response);
  });
  httplib::Server::set_error_handler(
      HandlerWithResponse([this](const httplib::Request& request, httplib::Response& response) {
        if (serving != nullptr && serving->Meter.Body_Refused()) {
          refuse(413, request, response, serving->Meter.Body_Most());
        }
        if (serving != nullptr && serving->Too_Slow) refuse(408, request, response, 0);
        if (serving != nullptr) serving->Error_Status = response.status;
        return error_handler_ ? error_handler_(request, response) : HandlerResponse::Unhandled;
      }));
}

Front_Server& Front_Server::set_error_handler(HandlerWithResponse handler) {
  error_handler_ = std::move(handler);
  return *this;
}

Front_Server& Front_Server::set_error_handler(Handler handler) {
  error_handler_ = [handler = std::move(handler)](const httplib::Request& request,
                                                  httplib::Response& response) {
    handler(request, response);
    return HandlerResponse::Handled;
  };
  return *this;
}

void Front_Server::refuse(int status, const httplib::Request& request, httplib::Response& response,
                          std::uint64_t most) const {
  response.status = status;
  if (!refusal_body_) return;
  std::string body = refusal_body_(status, request, most);
  if (!body.empty()) response.set_content(std::move(body), "application/json");
}

httplib::Server::HandlerResponse Front_Server::before_body(
    front_stream::Front_Connection& connection, const httplib::Request& request,
    httplib::Response& response) {
  using front_stream::Body_Step;
  using request_framing::Framing_Fault;
  request_meter::Request_Meter& meter = connection.Meter;
  // Answered with the body unread: the front drops a body it holds whole,
  // and otherwise the connection ends after the answer.
  const auto unread = [&](bool may_go_on) {
    const std::uint64_t left = meter.Length_Left();
    if (may_go_on && left > 0 && connection.Buffered() >= left) {
      connection.Taken += static_cast<std::size_t>(left);
      meter.Drop_Rest();
    } else {
      auto& ending = const_cast<httplib::Request&>(request);
      ending.headers.erase("Connection");
      ending.headers.emplace("Connection", "close");
    }
    return HandlerResponse::Handled;
  };
  const Framing_Fault fault =
      connection.Fault != Framing_Fault::NONE ? connection.Fault : meter.Fault();
  if (fault != Framing_Fault::NONE) {
    response.status = request_framing::Fault_Status(fault);
    return unread(false);
  }
  if (!meter.Body_Pending()) return HandlerResponse::Unhandled;
  const std::uint64_t length = meter.Length_Left();
  // The second run, once the front has the body (admitted on the first).
  if (connection.Body == Body_Step::NO_ROOM) {
    refuse(503, request, response, 0);
    response.set_header("Retry-After", "5");
    return unread(true);
  }
  if (connection.Body == Body_Step::FAILED) {
    refuse(500, request, response, 0);
    return unread(true);
  }
  // Read by the library now: room for all of a declared body at once spares
  // the copies of a growing buffer.
  const auto read_now = [&](std::uint64_t most) {
    meter.Limit_Body(most);
    if (length != 0) const_cast<httplib::Request&>(request).body.reserve(length);
    return HandlerResponse::Unhandled;
  };
  if (connection.Body == Body_Step::READ) return read_now(connection.Body_Most);
  if (head_handler_ && head_handler_(request, response)) return unread(true);
  std::uint64_t most = payload_max_length_;
  if (body_limit_) most = std::min<std::uint64_t>(most, body_limit_(request));
  if (length > most) {
    refuse(413, request, response, most);
    return unread(false);
  }
  meter.Limit_Body(most);
  // A body the front holds whole already (a short one) is read now.
  request_meter::Request_Meter probe = meter;
  probe.Admit(connection.In.data() + connection.Taken, connection.Buffered());
  if (probe.Stopped() != request_meter::Stop::NONE) return read_now(most);
  std::string holder = body_holder_ ? body_holder_(request) : std::string();
  // A body that the arriving bodies' bound can never hold is refused now,
  // not told to come again.
  const std::uint64_t room =
      body_room_ ? body_room_(holder) : std::numeric_limits<std::uint64_t>::max();
  if (length > room) {
    refuse(413, request, response, room);
    return unread(false);
  }
  connection.Deferred = true;
  connection.Body_Wanted = length != 0 ? length : most;
  connection.Body_Most = most;
  connection.Holder = std::move(holder);
  return HandlerResponse::Handled;
}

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
  arriving_body::Arriving_Body::Sweep_Leftovers(settings_.Body_Folder);
  settings_.Buffered.Upload = server_.Upload_Limit();
  const std::uint64_t budget = std::max(settings_.Body_Memory, server_.Upload_Limit());
  budget_.Set_Most(budget);
  holder_most_ = budget / std::max<std::uint64_t>(1, settings_.Holder_Part);
  senders_room_ = Senders_Room(settings_.Body_Disk, settings_.Stranger_Part);
  strangers_room_ = settings_.Body_Disk - senders_room_;
  sender_reserve_ = std::min(senders_room_ / 2, server_.Upload_Limit());
  server_.Set_Body_Room([this](const std::string& holder) {
    return holder == Stranger_Holder ? strangers_room_ : senders_room_;
  });
  accepting_ = true;
  stopping_ = false;
  const int workers = std::max(1, settings_.Workers);
  workers_count_ = workers;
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
  unserved_.clear();
  waiting_.clear();
  holders_.clear();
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
        Ready(fd, now);
      }
    }
    if (now >= next_sweep) {
      Sweep(now);
      next_sweep = now + k_sweep_period;
    }
    Grant_Waiting(now);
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
    if (connections_.size() >= max_connections_) {
      ::close(fd);
      continue;
    }
    std::string key = address_key(address);
    std::list<Connection*>& unserved = unserved_[key];
    if (unserved.size() >= std::max<std::size_t>(1, settings_.Max_Waiting_Per_Address)) {
      Close(*unserved.front());
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->Fd = fd;
    connection->Address = std::move(key);
    connection->Requests_Left = keep_alive_max_;
    connection->Waiting_Since = now;
    Connection& added = *connection;
    connections_.emplace(fd, std::move(connection));
    // Closing the oldest may have emptied the address's list, and erased it.
    std::list<Connection*>& listed = unserved_[added.Address];
    added.Unserved_At = listed.insert(listed.end(), &added);
    added.Unserved_Listed = true;
    // The request often came with the connection.
    Readable(added, now);
    const auto kept = connections_.find(fd);
    if (kept != connections_.end() && !kept->second->Busy) Watch(*kept->second, true);
  }
}

void Http_Front::Watch(Connection& connection, bool on) {
  using front_stream::Body_Step;
  // A body waiting for its share stays in the client's and the kernel's
  // buffers: nothing is watched.
  on = on && connection.Body != Body_Step::WAITING;
  const std::uint32_t events = !on ? 0 : connection.Parked ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
  if (connection.Watched == events) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = connection.Fd;
  const int operation = connection.Watched == 0 ? EPOLL_CTL_ADD
                        : events == 0           ? EPOLL_CTL_DEL
                                                : EPOLL_CTL_MOD;
  ::epoll_ctl(epoll_, operation, connection.Fd, &event);
  connection.Watched = events;
}

void Http_Front::Ready(int fd, Clock::time_point now) {
  const auto found = connections_.find(fd);
  if (found == connections_.end() || found->second->Busy) return;
  Connection& connection = *found->second;
  if (connection.Parked) {
    connection.Parked = false;
    Dispatch(connection, 0, now);
  } else if (connection.Body == front_stream::Body_Step::READING) {
    Read_Body(connection, now);
  } else if (connection.Lingering) {
    Drain(connection);
  } else {
    Readable(connection, now);
  }
}

void Http_Front::Readable(Connection& connection, Clock::time_point now) {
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

// Reads and drops what the client of a lingering close still sends; closes
// the connection at the client's end.
void Http_Front::Drain(Connection& connection) {
  dropped_.resize(k_drain_chunk);
  for (int i = 0; i < 4; ++i) {
    const ssize_t got = ::recv(connection.Fd, dropped_.data(), dropped_.size(), 0);
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Close(connection);
    return;
  }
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
  if (framing.State == Readiness::Refused) {
    Refuse_Head(connection, framing.Head_Refusal, now);
    return;
  }
  // Early: a body the front reads once a worker has admitted the request.
  if (framing.State == Readiness::Early || framing.State == Readiness::Complete || connection.End) {
    connection.Framing = framing;
    const bool refused = framing.Body == request_framing::Body_Kind::LENGTH &&
                         framing.Body_Size > settings_.Buffered.Upload;
    Dispatch(connection, refused ? 0 : framing.Body_Size, now);
  }
}

void Http_Front::Unlist(Connection& connection) {
  if (!connection.Unserved_Listed) return;
  const auto listed = unserved_.find(connection.Address);
  if (listed != unserved_.end()) {
    listed->second.erase(connection.Unserved_At);
    if (listed->second.empty()) unserved_.erase(listed);
  }
  connection.Unserved_Listed = false;
}

void Http_Front::Dispatch(Connection& connection, std::uint64_t body_size, Clock::time_point now) {
  Watch(connection, false);
  connection.Served = true;
  Unlist(connection);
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

// On a worker thread: sends what is left of a streamed answer, then serves
// requests as the library's connection loop does.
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
  for (bool next = connection.Pump != nullptr;; next = true) {
    if (connection.Pump) {
      using Result = front_stream::Answer_Pump::Result;
      const Result sent = connection.Pump->Send(connection.Fd, settings_.Stream_Wait, stopping_,
                                                connection.Last_Progress);
      if (sent == Result::WAIT) {
        connection.Parked = true;
        return;
      }
      connection.Pump.reset();
      if (sent == Result::FAILED) connection.Close = true;
    }
    // A body for the front to read goes back to it.
    if (connection.Close || connection.Deferred) return;
    // A request whose body the front read goes back to it first, which
    // gives back the body's share.
    if (next && (connection.Body != front_stream::Body_Step::NONE ||
                 !Next_Request_Here(connection, done.counted_free))) {
      return;
    }
    if (stopping_) {
      connection.Close = true;
      return;
    }
    Serve(connection);
  }
}

void Http_Front::Serve(Connection& connection) {
  front_stream::Front_Stream stream(connection, timeouts_);
  const request_framing::Framing framing = connection.Framing;
  connection.Start_Request(settings_.Buffered.Upload);
  bool closed = false;
  bool served = false;
  try {
    const Serving_Scope scope(connection);
    served = server_.Serve(stream, connection.Requests_Left == 1, closed);
  } catch (...) {
    served = false;
  }
  if (connection.Deferred) {
    // Admitted, its body for the front to read: the request starts again,
    // from its head, once that is done.
    connection.Taken = 0;
    connection.Framing = framing;
    if (stopping_) connection.Close = true;
    return;
  }
  --connection.Requests_Left;
  connection.Close = !served || closed || connection.Requests_Left <= 0 || stopping_;
  connection.Timed_Out = false;
  connection.Too_Slow = false;
  connection.Continue_Sent = false;
  connection.Drop_End = false;
  connection.Compact();
  using request_framing::Framing_Fault;
  using request_meter::Stop;
  const Stop stop = connection.Meter.Stopped();
  if ((stop != Stop::NONE && stop != Stop::END) || connection.Meter.Body_Pending() ||
      connection.Meter.Fault() != Framing_Fault::NONE || connection.Fault != Framing_Fault::NONE ||
      (!connection.Routed && refused_head(connection.Error_Status))) {
    // The rest of the request is unread, or its head was refused (by the
    // front, or by the library, which answers without routing a head it
    // cannot read): nothing more of the connection is read as requests.
    connection.Close = true;
    connection.Lingering = true;
  }
  if (!served) connection.Pump.reset();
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
  const request_framing::Framing framing = Frame_Request(bytes, settings_.Buffered);
  if (framing.State != request_framing::Readiness::Complete) return false;
  connection.Framing = framing;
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
    if (connection->Deferred && !connection->Close) {
      connection->Deferred = false;
      Want_Body(*connection, now);
      continue;
    }
    connection->Deferred = false;
    Release_Body(*connection);
    // A streamed answer waiting for room is finished first, also on a
    // connection that is to close after it: only the no-progress rule cuts it.
    if (connection->Parked) {
      connection->Unsent = unsent_bytes(connection->Fd);
      Watch(*connection, true);
      continue;
    }
    if (connection->Close) {
      if (connection->Lingering) {
        Close_Lingering(*connection, now);
      } else {
        Close(*connection);
      }
      continue;
    }
    connection->Waiting_Since = now;
    connection->First_Byte = now;
    connection->Last_Byte = now;
    connection->Head_Complete = false;
    const int fd = connection->Fd;
    Consider(*connection, now);
    const auto kept = connections_.find(fd);
    if (kept != connections_.end() && !kept->second->Busy) Watch(*kept->second, true);
  }
}

void Http_Front::Sweep(Clock::time_point now) {
  if (!accepting_ && now >= resume_accepting_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener_;
    accepting_ = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) == 0;
  }
  using front_stream::Body_Step;
  std::vector<Connection*> closing;
  std::vector<Connection*> timed_out;
  std::vector<Connection*> bodies_done;
  const auto window = settings_.Body_Rate_Window;
  const std::uint64_t window_least =
      static_cast<std::uint64_t>(settings_.Lowest_Body_Rate) *
      static_cast<std::uint64_t>(std::max<long long>(0, window.count())) / 1000;
  for (auto& [fd, owned] : connections_) {
    Connection& connection = *owned;
    if (connection.Busy) continue;
    if (connection.Body == Body_Step::WAITING) {
      if (now - connection.Body_Since > settings_.Body_Timeout) {
        connection.Body = Body_Step::NO_ROOM;
        bodies_done.push_back(&connection);
      }
    } else if (connection.Body == Body_Step::READING && connection.Holder != Stranger_Holder) {
      // A known sender's body is kept while its bytes come, however slowly;
      // it is cut only once they stop for Body_Timeout.
      if (now - connection.Last_Byte > settings_.Body_Timeout) {
        connection.Too_Slow = true;
        connection.Timed_Out = true;
        bodies_done.push_back(&connection);
      }
    } else if (connection.Body == Body_Step::READING) {
      // The rate counts from the start of the reading, a window at a time.
      bool slow = now >= connection.Read_Deadline;
      if (!slow && window.count() > 0 && now - connection.Rate_Window_Start >= window) {
        slow = connection.Rate_Window_Bytes < window_least;
        connection.Rate_Window_Start = now;
        connection.Rate_Window_Bytes = 0;
      }
      if (slow || now - connection.Last_Byte > timeouts_.Read) {
        connection.Too_Slow = slow;
        connection.Timed_Out = true;
        bodies_done.push_back(&connection);
      }
    } else if (connection.Lingering) {
      if (now >= connection.Linger_End) closing.push_back(&connection);
    } else if (connection.Parked) {
      // The client takes bytes when the socket's unsent bytes shrink.
      const int unsent = unsent_bytes(connection.Fd);
      if (unsent < connection.Unsent) connection.Last_Progress = now;
      connection.Unsent = unsent;
      if (now - connection.Last_Progress > timeouts_.Write) closing.push_back(&connection);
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
  for (Connection* connection : bodies_done) Body_Done(*connection, now);
  for (Connection* connection : timed_out) {
    connection->Timed_Out = true;
    connection->Framing = request_framing::Framing();
    Dispatch(*connection, 0, now);
  }
}

// Answers a head the library is not to read at all, and closes the
// connection lingering.
void Http_Front::Refuse_Head(Connection& connection, int status, Clock::time_point now) {
  const char* reason = status == 414   ? "URI Too Long"
                       : status == 431 ? "Request Header Fields Too Large"
                                       : "Bad Request";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  // A new connection's socket has room for these few bytes.
  [[maybe_unused]] const ssize_t sent =
      ::send(connection.Fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  Unlist(connection);
  connection.Served = true;
  connection.Close = true;
  connection.Lingering = true;
  connection.In.clear();
  connection.Taken = 0;
  Close_Lingering(connection, now);
}

void Http_Front::Close_Lingering(Connection& connection, Clock::time_point now) {
  if (::shutdown(connection.Fd, SHUT_WR) != 0) {
    Close(connection);
    return;
  }
  connection.Linger_End = now + settings_.Linger_Close;
  Watch(connection, true);
  Drain(connection);
}

void Http_Front::Close(Connection& connection) {
  Watch(connection, false);
  Unlist(connection);
  Release_Body(connection);
  const int fd = connection.Fd;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  connections_.erase(fd);
}

}  // namespace tw::http_front
