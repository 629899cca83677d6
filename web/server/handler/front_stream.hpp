// One client connection of the HTTP front and the stream through which the
// HTTP library reads a request from it and writes the answer.
//
// The front reads a request's bytes into the connection's buffer and hands
// the connection to a worker thread; the library's request processing then
// reads through a Front_Stream: first the buffered bytes, then the body that
// the front read itself into its file (arriving_body.hpp), a block at a time
// in the buffer's place, then (only for bytes the front did not expect the
// library to want) the socket, each wait at most the read timeout and none past the
// connection's read deadline. Every byte passes the connection's request
// meter (request_meter.hpp), which ends the reads where the request ends and
// refuses what passes its limits. Bytes the library does not consume stay
// buffered for the next request (pipelining). Writes go to the socket and
// return only when everything is written or the client has not taken any of
// it for the write timeout, as the library's own socket stream does on a
// blocking socket; like it, a write fails when the client has closed its
// side of the connection.
//
// A request whose body the front is to read (Deferred, set in the library's
// pre-routing step) has everything the library writes dropped: the library
// is run on it again once the body is in. The "100 Continue" that the first
// run sent is not sent a second time.
//
// A chunked answer may be taken from the library as it begins (Take_Over):
// the stream then drops the library's end of the answer, and the front
// sends the answer itself (Answer_Pump), producing each part only when the
// connection has taken the one before.
//
// A connection is used by one thread at a time: the front's thread while it
// waits for a request, reads a body or waits for room to send, the worker's
// while it serves one or sends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "web/pages/http_library.hpp"
#include "web/server/handler/arriving_body.hpp"
#include "web/server/handler/request_meter.hpp"

namespace tw::front_stream {

using Clock = std::chrono::steady_clock;

// A chunked answer that the front sends itself: the library's content
// provider, and the framed bytes of its last part that are not sent yet.
struct Answer_Pump {
  httplib::ContentProvider Provider;
  std::size_t Offset = 0;  // content bytes produced so far
  std::string Out;
  std::size_t Sent = 0;  // of Out
  bool More = true;      // the provider has not ended the answer

  enum class Result { DONE, WAIT, FAILED };
  // Sends what is left of the answer on Fd, producing part after part,
  // until it is all sent (DONE), the client has taken nothing for Wait
  // (WAIT: call again when the socket has room), or the provider or the
  // socket fails (FAILED). Last_Progress is set whenever bytes go out.
  Result Send(int fd, std::chrono::milliseconds wait, const std::atomic<bool>& stopping,
              Clock::time_point& last_progress);
};

// Where the body of the request being served stands, when the front reads
// it itself.
enum class Body_Step {
  NONE,     // no such body (the library reads what the front buffered)
  READING,  // admitted; the front reads it into its file
  WAITING,  // in its file whole; waits for its share of the body budget
  READ,     // its share held, or the front stopped reading it: the library's turn
  NO_ROOM,  // no room on disk, or no share in time: the answer is 503
  FAILED,   // the body's file cannot be made or written: the answer is 500
};

struct Front_Connection {
  int Fd = -1;
  std::string Address;    // the peer's address bytes (no port)
  std::string In;         // bytes read from the client...
  std::size_t Taken = 0;  // ...of which the library consumed this many
  // The bytes of a body the front read itself, after In.
  std::unique_ptr<arriving_body::Arriving_Body> Body_File;
  int Requests_Left = 0;            // requests this connection may still carry
  bool Served = false;              // a request was handed over at least once
  bool End = false;                 // the client ended its side (a read gave 0)
  bool Timed_Out = false;           // the front gave up waiting: reads past the buffer fail
  bool Close = false;               // close the connection once the worker gives it back
  Clock::time_point Waiting_Since;  // since the front waits for the next request
  Clock::time_point First_Byte;     // of the request being read
  Clock::time_point Last_Byte;      // the latest read that gave bytes
  Clock::time_point Read_Deadline;  // a worker's socket reads, or the front's body, end by then
  bool Too_Slow = false;            // the body came too slowly: the answer is 408
  request_meter::Request_Meter Meter{0, 0};  // of the request being served
  request_framing::Framing Framing;          // of the request handed over, as the front found it
  // Of the request being served: the fault of its head as the front framed
  // it, and whether the library went on to route it (it answers a head it
  // cannot read without routing it).
  request_framing::Framing_Fault Fault = request_framing::Framing_Fault::NONE;
  bool Routed = false;
  int Error_Status = 0;               // the error answer's status, as the library made it
  std::unique_ptr<Answer_Pump> Pump;  // an answer taken from the library
  bool Drop_End = false;              // its end, which the library writes
  Clock::time_point Last_Progress;    // of the answer the front sends
  // A body the front reads itself. The worker that admitted the request sets
  // Deferred, Body_Wanted, Body_Most and Holder (its answer dropped); the
  // front then takes the share, reads the body and hands the request over
  // again.
  bool Deferred = false;
  bool Continue_Sent = false;  // this request's "100 Continue" went out
  Body_Step Body = Body_Step::NONE;
  std::uint64_t Body_Wanted = 0;   // its declared length, or its bound; then its bytes
  std::uint64_t Body_Most = 0;     // the bound of its content
  std::string Holder;              // whose body it is, for the holders' bounds ("": nobody's)
  std::uint64_t Body_Share = 0;    // of the body budget, while held
  std::uint64_t Body_On_Disk = 0;  // the bytes of its file, in the front's bound
  Clock::time_point Body_Since;    // waiting or reading since
  // The bytes read in the rate's current window, and when it began.
  Clock::time_point Rate_Window_Start;
  std::uint64_t Rate_Window_Bytes = 0;
  std::optional<request_meter::Request_Meter> Body_Meter;  // where the body ends
  // The front's own, used on its thread only.
  bool Busy = false;            // with a worker
  std::uint32_t Watched = 0;    // the events its epoll entry watches for (0: none)
  bool Head_Complete = false;   // of the request being read
  Clock::time_point Head_Done;  // when it became so
  bool Parked = false;          // waits for room to send its answer
  int Unsent = 0;               // the socket's unsent bytes when last looked at
  bool Lingering = false;       // closed for sending; its input is read and dropped
  Clock::time_point Linger_End;
  // In its address's list of connections without a complete request.
  bool Unserved_Listed = false;
  std::list<Front_Connection*>::iterator Unserved_At;

  std::size_t Buffered() const { return In.size() - Taken; }
  // Drops the consumed bytes; what is left of the blocks joins the buffer.
  void Compact();
  // Reads what the socket has, at most Most bytes, into the buffer (with
  // Data, into a buffer of the thread's whose bytes Data then points at):
  // the count, 0 at the client's end (End set), -1 when nothing is there
  // yet (EAGAIN) or on an error (errno kept).
  long Read_Socket(std::size_t most, const char** data = nullptr);
  // Starts the meter for the request at the buffer's start, whose framing
  // the front found as Framing (when Framing.Head_Complete).
  void Start_Request(std::uint64_t body_most);
};

// Makes the library's chunked answer in Response one that the front sends
// itself on Connection (the connection a worker serves), when Connection is
// not null and the answer has a body; nothing otherwise.
void Take_Over(Front_Connection* connection, const httplib::Request& request,
               httplib::Response& response);

struct Timeouts {
  std::chrono::milliseconds Read{5000};
  std::chrono::milliseconds Write{5000};
};

class Front_Stream final : public httplib::Stream {
 public:
  Front_Stream(Front_Connection& connection, const Timeouts& timeouts)
      : connection_(connection), timeouts_(timeouts) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.Fd; }

 private:
  // Waits until the socket is readable: false at the timeout or the read
  // deadline.
  bool wait_readable() const;

  Front_Connection& connection_;
  const Timeouts& timeouts_;
};

}  // namespace tw::front_stream
