// The event-driven front of the HTTP server: one thread that accepts
// connections and reads requests with epoll, and a fixed pool of worker
// threads that only ever get requests whose bytes are all there (or, to be
// admitted before the front reads its body, a request's head). A slow or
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
//   after its first byte, and a body that the front buffers with its head
//   that is not complete Body_Timeout after the head, close the connection
//   unanswered;
// - a request with no Content-Length and no chunked Transfer-Encoding has
//   no body: it is answered as soon as its head is there;
// - the library reads every request through a meter (request_meter.hpp):
//   a body whose declared length or whose chunks as they arrive pass the
//   upload limit is answered 413 before more of it is read, and a head
//   longer than 1 MiB is cut (400); the connection then ends with a
//   lingering close (below), since the rest of the request is unread;
// - a body longer than the front buffers (and one the client sends only
//   after "100 Continue", and a chunked one) is read by the front too, once
//   the request is admitted: a worker runs the library up to the request's
//   admission (its answer dropped), the front reads the body at once into a
//   file of its own (arriving_body.hpp; all such files hold at most
//   Body_Disk, shared by sender: Stranger_Holder's bodies at most
//   1/Stranger_Part of it, each known sender all of the rest but the last
//   upload limit, which only a sender holding less takes; past its room,
//   or on a full disk, the answer is 503 with "Retry-After: 5", and a
//   declared body longer than its class's room is answered 413 from its
//   head; a file that cannot be made or written for another reason is 500,
//   told through Front_Settings::Tell), the whole body then waits for its
//   share of the body
//   budget (Body_Memory, for its real size, ten times that under a bound
//   below the upload limit, a body made a JSON value; at most Holder_Bodies bodies and
//   1/Holder_Part of the budget for one holder, such as a user of the
//   multi-user server), and a worker runs the library on the whole request,
//   which reads the body from its file. A body that gets no share within
//   Body_Timeout is answered 503 with "Retry-After: 5". A known sender's
//   body is kept while its bytes come and answered 408 once none came for
//   Body_Timeout; a stranger's must bring Lowest_Body_Rate bytes a second
//   over each Body_Rate_Window and be whole Body_Timeout plus one second
//   per Min_Body_Rate bytes of its declared length (or bound) after its
//   reading began (else 408), and one whose bytes stop for the read
//   timeout is handed over without them. So no worker
//   ever waits on a client's body, a slow sender holds a descriptor and the
//   bytes it sent on disk but no memory, and requests without a body are
//   answered whatever the uploads do (these steps: http_front_bodies.cpp);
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

#include <algorithm>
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
// - a body that the front does not hold whole yet is left to the front to
//   read (the connection's Deferred, with the share it wants and its holder);
//   the library's answer to this run is dropped, and it is run again on the
//   request once the front has the body;
// - on that second run, a body that waited for its share in vain is answered
//   503 with "Retry-After: 5".
// A request answered there has its body left unread: the connection ends
// after the answer (with a lingering close), unless the front had the whole
// body buffered already, which it then drops.
class Front_Server : public httplib::Server {
 public:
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
  // Whose body an admitted request carries, for the bounds of one holder
  // (Front_Settings::Holder_Bodies); the empty text for no holder's.
  using Body_Holder = std::function<std::string(const httplib::Request&)>;
  void Set_Body_Holder(Body_Holder holder) { body_holder_ = std::move(holder); }

  // Reads one request from Stream and answers it, as one pass of the
  // library's connection loop; false when the connection must end.
  bool Serve(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, nullptr);
  }
  // Streamed answers go on while Serving is on and stop at their next piece
  // once it is off.
  void Set_Serving(bool serving) { svr_sock_ = serving ? 0 : INVALID_SOCKET; }
  int Keep_Alive_Max() const { return static_cast<int>(keep_alive_max_count_); }
  std::chrono::milliseconds Keep_Alive_Timeout() const {
    return std::chrono::seconds(keep_alive_timeout_sec_);
  }
  front_stream::Timeouts Stream_Timeouts() const;
  std::uint64_t Upload_Limit() const { return payload_max_length_; }
  // The largest body of Holder's class that the arriving bodies' bound can
  // ever take (Http_Front sets it at Start): a declared body past it is
  // answered 413 from its head, since no wait would make room for it.
  using Body_Room = std::function<std::uint64_t(const std::string& holder)>;
  void Set_Body_Room(Body_Room room) { body_room_ = std::move(room); }
  // The body of a refusal that the front makes itself (413 too large, 408
  // too slow, 503 no room, 500 no file for the body), for the request
  // Request; Most is the largest body the request could have sent (0:
  // unknown). An empty text leaves the answer without a body.
  using Refusal_Body =
      std::function<std::string(int status, const httplib::Request& request, std::uint64_t most)>;
  void Set_Refusal_Body(Refusal_Body body) { refusal_body_ = std::move(body); }

 private:
  // Sets Response's status to Status and its body to the refusal's text.
  void refuse(int status, const httplib::Request& request, httplib::Response& response,
              std::uint64_t most) const;
  HandlerResponse before_body(front_stream::Front_Connection& connection,
                              const httplib::Request& request, httplib::Response& response);

  HandlerWithResponse error_handler_;
  Head_Handler head_handler_;
  Body_Limit body_limit_;
  Body_Holder body_holder_;
  Body_Room body_room_;
  Refusal_Body refusal_body_;
};

struct Front_Settings {
  int Workers = 15;
  std::size_t Max_Connections = 10000;
  std::size_t Max_Waiting_Per_Address = 1000;
  std::chrono::milliseconds Header_Timeout{20000};
  // A small body the front buffers before the hand-over is whole this long
  // after its head, else the connection closes; a body the front reads
  // after the admission gets its share within it (else 503), and is whole
  // within it plus one second per Min_Body_Rate bytes of its share (else 408).
  std::chrono::milliseconds Body_Timeout{60000};
  std::size_t Min_Body_Rate = 16 * 1024;  // bytes a second
  // Once the front reads a body, it must bring at least Lowest_Body_Rate
  // bytes a second over each Body_Rate_Window, else it is answered 408.
  std::chrono::milliseconds Body_Rate_Window{10000};
  std::size_t Lowest_Body_Rate = 4096;
  request_framing::Limits Buffered;  // what the front reads before the hand-over
  // How long a worker that has just answered, while no request waits for
  // one, waits for the same client's next request before it hands the
  // connection back to the front.
  std::chrono::milliseconds Linger{3};
  // How long a worker sending a streamed answer waits for the client to
  // take some before it hands the connection back to the front.
  std::chrono::milliseconds Stream_Wait{20};
  std::chrono::milliseconds Linger_Close{2000};
  // What the bodies of the requests being read and answered hold at most
  // together (and at least the upload limit).
  std::uint64_t Body_Memory = std::uint64_t{256} << 20;
  // What the files of the bodies that are arriving hold at most together,
  // and the folder they are made in (arriving_body.hpp).
  std::uint64_t Body_Disk = std::uint64_t{1} << 30;
  std::string Body_Folder = "/tmp";
  // What one holder's bodies hold at once: at most Holder_Bodies of them,
  // and 1/Holder_Part of the budget (a larger share only alone).
  std::size_t Holder_Bodies = 4;
  std::uint64_t Holder_Part = 4;
  // Tells the console what keeps the server from keeping bodies (its
  // temporary folder cannot be written, no descriptors are left): one line
  // for each cause a minute at most. Empty: nothing is told.
  std::function<void(const std::string&)> Tell;
  // The bodies of senders not known yet (Stranger_Holder: script calls,
  // whose token is read only with their body) hold at most
  // 1/Stranger_Part of Body_Disk together; they never take the rest.
  std::uint64_t Stranger_Part = 8;
};

// The holder of the bodies whose sender is not known before the body is
// read.
inline constexpr std::string_view Stranger_Holder = "exapi";

// Of Body_Disk, what the bodies of known senders may hold together (the
// rest is the strangers' part): the largest body that a known sender's
// request can ever send to be read after its admission.
inline std::uint64_t Senders_Room(std::uint64_t body_disk,
                                  std::uint64_t stranger_part = Front_Settings{}.Stranger_Part) {
  return body_disk - body_disk / std::max<std::uint64_t>(1, stranger_part);
}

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
  void Work(Connection& connection);
  // One request, read and answered by the library (or handed to the pump).
  void Serve(Connection& connection);
  // Sets Counted_Free when it has already counted this worker free.
  bool Next_Request_Here(Connection& connection, bool& counted_free);
  void Give_Back(Connection* connection);
  void Take_Back(Clock::time_point now);
  void Sweep(Clock::time_point now);
  // The body of an admitted request: is read into its file, waits for its
  // share, and its request is handed over again (Body_Done) whole, or as far
  // as the front buffered it when it came too slowly.
  void Want_Body(Connection& connection, Clock::time_point now);
  bool Grant(Connection& connection, Clock::time_point now);
  // Grants the waiting bodies that have room, oldest first, once a share
  // was given back since the last look.
  void Grant_Waiting(Clock::time_point now);
  void Read_Body(Connection& connection, Clock::time_point now);
  // The body is whole in its file: it waits for its share.
  void Body_Read(Connection& connection, Clock::time_point now);
  void Body_Done(Connection& connection, Clock::time_point now);
  // Gives back the share of a request that is over, and its holder's part.
  void Release_Body(Connection& connection);
  // Watches for a request's or a body's bytes (also the client's end), for
  // room to send (Parked), or for nothing.
  void Watch(Connection& connection, bool on);
  void Unlist(Connection& connection);
  void Close(Connection& connection);
  void Close_Lingering(Connection& connection, Clock::time_point now);
  void Refuse_Head(Connection& connection, int status, Clock::time_point now);
  void Close_All();

  // The bodies one holder has shares for, and their bytes.
  struct Holder_Use {
    std::size_t Bodies = 0;
    std::uint64_t Bytes = 0;
  };
  // Whether Count more bytes of Connection's arriving body may go to disk:
  // within the bound of its class (strangers' part, or the known senders'
  // rest) and, for a known sender, within its share (below).
  bool Disk_Room(const Connection& connection, std::uint64_t count) const;
  void Count_On_Disk(Connection& connection, std::uint64_t count);
  void Uncount_On_Disk(Connection& connection);
  // The body's file could not be made or written, for Error: a full disk is
  // no room (503, come again), anything else a failure of the server's
  // (500), told on the console.
  void Body_File_Failed(Connection& connection, int error, Clock::time_point now);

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
  // The bodies being read and answered (the front's thread only).
  byte_budget::Byte_Budget budget_;
  std::uint64_t holder_most_ = 0;
  std::uint64_t on_disk_ = 0;  // the bytes in the files of arriving bodies
  // Of those, the strangers' bytes, and each known sender's.
  std::uint64_t strangers_on_disk_ = 0;
  std::unordered_map<std::string, std::uint64_t> senders_on_disk_;
  std::uint64_t strangers_room_ = 0;  // the strangers' part of Body_Disk
  std::uint64_t senders_room_ = 0;    // the rest, for the known senders
  std::uint64_t sender_reserve_ = 0;  // of it, what a sender holding more never takes
  std::string last_told_;             // the latest console line of Body_File_Failed...
  Clock::time_point last_told_at_;    // ...and when it went out
  bool room_freed_ = false;           // a share was given back: waiting bodies may have room
  std::unordered_map<std::string, Holder_Use> holders_;
  std::deque<int> waiting_;  // connections whose body waits for a share, oldest first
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
