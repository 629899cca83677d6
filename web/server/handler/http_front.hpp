// The event-driven front of the HTTP server: one thread that accepts
// connections and reads requests with epoll, and a fixed pool of worker
// threads that only ever get requests whose bytes are all there. A slow or
// idle client therefore holds no worker: neither while it sends its
// request nor while its connection waits for the next one.
//
// The request itself is read, routed and answered by the HTTP library
// (Front_Server::Serve, the library's own processing of one request), so
// routing, the error answers, uploads, the upload limit, streamed answers,
// ranges and every header are the library's. The front follows the
// library's connection loop: at most the library's keep-alive count of
// requests a connection, the last one answered with "Connection: close";
// a connection that waits for its next request longer than the library's
// keep-alive timeout is closed; pipelined requests are answered in order.
//
// What the front adds:
// - a request whose bytes stop coming for the library's read timeout is
//   handed over as it is, the reads past its bytes failing as the
//   library's timed-out reads do (the library answers it as it did);
// - a head (request line and headers) that is not complete Header_Timeout
//   after its first byte, and a body that the front reads that is not
//   complete Body_Timeout after its head, close the connection unanswered;
// - a request with no Content-Length and no chunked Transfer-Encoding has
//   no body: it is answered as soon as its head is there;
// - the library reads every request through a meter (request_meter.hpp):
//   a body whose declared length or whose chunks as they arrive pass the
//   upload limit is answered 413 before more of it is read, and a head
//   longer than 1 MiB is cut (400); the connection then ends with a
//   lingering close (below), since the rest of the request is unread;
// - a body longer than the front buffers (and one the client sends only
//   after "100 Continue", and a chunked one) is read by the worker, each
//   read waiting at most the read timeout and all of it ending Body_Timeout
//   plus one second per Min_Body_Rate bytes after the hand-over; at most
//   two thirds of the workers read bodies from clients at once, the other
//   such requests waiting in the front for their turn (closed when they
//   have waited Body_Timeout);
// - a chunked answer (a streamed listing) is sent by the front, not by the
//   library's loop: the worker produces a part only when the connection
//   has taken the one before, and when the client takes nothing for
//   Stream_Wait the connection waits in the front for room to send,
//   holding no worker and no more than the part it is sending; one that
//   takes nothing for the write timeout is closed;
// - at most Max_Connections open connections (and no more than the limit
//   of open files allows: the soft limit is raised to the hard one at
//   start); a connection past it is closed at once. Of the connections
//   from one address that have not yet sent a complete request at most
//   Max_Waiting_Per_Address stay: a new one past it closes the oldest of
//   them, so that clients that hold connections half-sent never keep out
//   one that is about to send its request;
// - a lingering close shuts the sending side, then reads and drops what
//   the client still sends for up to Linger_Close, so that a client still
//   sending its request reads the answer before the connection ends.
//
// A worker that has answered waits up to Linger for the same client's next
// request and serves it itself when it is complete, sparing the two
// hand-overs (a client that sends request after request on one
// connection; browsers do not); it stops waiting as soon as a request
// handed over finds every worker busy.
//
// Start and Stop run on one thread (the server's main). Stop stops
// accepting, closes the waiting connections, cuts streamed answers at
// their next piece (as the library's own stop does), lets the answers in
// progress end, closes the connections that were queued for a worker
// unanswered, and joins every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/byte_budget.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/handler/front_stream.hpp"
#include "web/server/handler/request_framing.hpp"

namespace tw::http_front {

// The HTTP library's server, configured like any (handlers, limits), whose
// processing of one request the front calls. Its error handler is set here
// (hiding the library's setter): a request whose body the front's meter
// refused is answered 413 before that handler sees it.
//
// Before the library reads a request's body, once its head is read:
// - a request whose framing is unsound (request_framing::Framing_Fault) is
//   answered 501 or 400;
// - a request with a body is offered to the head handler, which may answer
//   it from its head alone (a refusal, say);
// - a body whose declared length passes the body limit of its request is
//   answered 413 (a chunked one once its chunks pass it);
// - otherwise a body longer than Unbudgeted_Body takes its share of the body
//   budget (core/byte_budget.hpp), waiting for it at most the budget's wait
//   (the front may hand its body-reader slot to another meanwhile); one
//   that waited in vain is answered 503 with "Retry-After: 5".
// A request answered there has its body left unread: the connection ends
// after the answer (with a lingering close), unless the front had the whole
// body buffered already, which it then drops.
class Front_Server : public httplib::Server {
 public:
  static constexpr std::uint64_t Unbudgeted_Body = 1 << 20;

  // Answers Request from its head: true when Response holds the answer.
  using Head_Handler = std::function<bool(const httplib::Request&, httplib::Response&)>;

  Front_Server();
  Front_Server& set_error_handler(HandlerWithResponse handler);
  Front_Server& set_error_handler(Handler handler);
  void Set_Head_Handler(Head_Handler handler) { head_handler_ = std::move(handler); }
  // What the body of a request may hold at most (no more than the upload
  // limit in any case); a body past it is answered 413, from its head when
  // its length is declared, else once its chunks pass it.
  using Body_Limit = std::function<std::uint64_t(const httplib::Request&)>;
  void Set_Body_Limit(Body_Limit limit) { body_limit_ = std::move(limit); }
  void Set_Body_Budget(std::uint64_t most, std::chrono::milliseconds wait) {
    budget_.Set_Most(most);
    budget_wait_ = wait;
  }
  void Give_Back_Body(std::uint64_t share) { budget_.Give_Back(share); }
  // Called on the worker with true before a body waits for its share of the
  // budget, and with false after.
  using Budget_Waiting = std::function<void(front_stream::Front_Connection&, bool)>;
  void Set_Budget_Waiting(Budget_Waiting waiting) { budget_waiting_ = std::move(waiting); }
  std::uint64_t Body_Budget_Held() const { return budget_.Held(); }

  // Reads one request from Stream and answers it, as one pass of the
  // library's connection loop; false when the connection must end.
  bool Serve(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, nullptr);
  }
  // Streamed answers go on while Serving is on and stop at their next piece
  // once it is off.
  void Set_Serving(bool serving) {
    svr_sock_ = serving ? 0 : INVALID_SOCKET;
    serving_ = serving;
  }
  int Keep_Alive_Max() const { return static_cast<int>(keep_alive_max_count_); }
  std::chrono::milliseconds Keep_Alive_Timeout() const {
    return std::chrono::seconds(keep_alive_timeout_sec_);
  }
  front_stream::Timeouts Stream_Timeouts(std::chrono::milliseconds rate_window,
                                         std::size_t lowest_rate) const;
  std::uint64_t Upload_Limit() const { return payload_max_length_; }

 private:
  HandlerResponse before_body(front_stream::Front_Connection& connection,
                              const httplib::Request& request, httplib::Response& response);

  HandlerWithResponse error_handler_;
  Head_Handler head_handler_;
  Body_Limit body_limit_;
  Budget_Waiting budget_waiting_;
  byte_budget::Byte_Budget budget_;
  std::chrono::milliseconds budget_wait_{60000};
  std::atomic<bool> serving_{true};
};

struct Front_Settings {
  int Workers = 15;
  std::size_t Max_Connections = 10000;
  std::size_t Max_Waiting_Per_Address = 1000;
  std::chrono::milliseconds Header_Timeout{20000};
  std::chrono::milliseconds Body_Timeout{60000};
  std::size_t Min_Body_Rate = 16 * 1024;  // bytes a second
  // A body that the worker reads must bring at least Lowest_Body_Rate bytes
  // a second over each Body_Rate_Window, else it is answered 408.
  std::chrono::milliseconds Body_Rate_Window{10000};
  std::size_t Lowest_Body_Rate = 4096;
  request_framing::Limits Buffered;  // what the front reads itself
  // How long a worker that has just answered, while no request waits for
  // one, waits for the same client's next request before it hands the
  // connection back to the front.
  std::chrono::milliseconds Linger{3};
  // How long a worker sending a streamed answer waits for the client to
  // take some before it hands the connection back to the front.
  std::chrono::milliseconds Stream_Wait{20};
  std::chrono::milliseconds Linger_Close{2000};
  // What the bodies of the requests being read and answered hold at most
  // together (and at least the upload limit); a body waits for its share
  // at most Body_Timeout.
  std::uint64_t Body_Memory = std::uint64_t{256} << 20;
};

class Http_Front {
 public:
  Http_Front(Front_Server& server, const Front_Settings& settings);
  ~Http_Front();
  Http_Front(const Http_Front&) = delete;
  Http_Front& operator=(const Http_Front&) = delete;

  // Serves on Listener (a listening, non-blocking socket, closed at Stop).
  // Raises Program_Error when the front's own descriptors cannot be made.
  void Start(int listener);
  // Nothing when not started.
  void Stop();

 private:
  using Connection = front_stream::Front_Connection;
  using Clock = front_stream::Clock;

  void Run();
  void Accept(Clock::time_point now);
  void Ready(int fd, Clock::time_point now);
  void Readable(Connection& connection, Clock::time_point now);
  void Drain(Connection& connection);
  void Consider(Connection& connection, Clock::time_point now);
  void Dispatch(Connection& connection, std::uint64_t body_size, Clock::time_point now);
  void Dequeue(Clock::time_point now);
  void Work(Connection& connection);
  // One request, read and answered by the library (or handed to the pump).
  void Serve(Connection& connection);
  // Sets Counted_Free when it has already counted this worker free.
  bool Next_Request_Here(Connection& connection, bool& counted_free);
  void Give_Back(Connection* connection);
  void Take_Back(Clock::time_point now);
  void Sweep(Clock::time_point now);
  // Watches for a request's bytes (also the client's end), for room to
  // send (Parked), or for nothing.
  void Watch(Connection& connection, bool on);
  void Unlist(Connection& connection);
  void Close(Connection& connection);
  void Close_Lingering(Connection& connection, Clock::time_point now);
  void Refuse_Head(Connection& connection, int status, Clock::time_point now);
  void Close_All();

  Front_Server& server_;
  Front_Settings settings_;
  front_stream::Timeouts timeouts_;
  std::chrono::milliseconds idle_timeout_;
  int keep_alive_max_ = 5;
  std::size_t max_connections_ = 0;
  int listener_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  bool accepting_ = false;
  Clock::time_point resume_accepting_;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  // Per address, its connections that have not sent a complete request,
  // oldest first.
  std::unordered_map<std::string, std::list<Connection*>> unserved_;
  // Workers that read a body from the socket (less those of them waiting
  // for a share of the body budget, who read nothing meanwhile).
  std::atomic<std::size_t> body_readers_{0};
  std::size_t max_body_readers_ = 1;
  std::deque<int> queued_;  // connections waiting for a body reader, oldest first
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> queued_work_{0};   // requests handed over and not yet taken by a worker
  std::atomic<int> busy_workers_{0};  // workers serving a request or waiting for the next
  int workers_count_ = 1;
  std::mutex returned_mutex_;
  std::vector<Connection*> returned_;
  // What lingering closes read and drop (the front's thread only; a buffer
  // of every thread's would take its room in every thread).
  std::vector<char> dropped_;
};

}  // namespace tw::http_front
