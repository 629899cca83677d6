// What the HTTP library may read of one request. The front hands each byte
// the library reads through a meter, which follows the request as the
// library reads it (its head, then its body as request_framing frames it)
// and holds it to two limits:
// - a head longer than Head_Most bytes (as made), and a chunk-size line or
//   the line after a chunk longer than k_line_most, are cut: the library's read
//   fails, and it answers 400;
// - a body whose content (a declared length, or the sizes of its chunks as
//   they arrive) passes Body_Most bytes (as made) is refused before any of that
//   content is read: the library's read fails, and the front makes the
//   answer 413 (Body_Refused).
// A body that has no length ends at once: the library reads the end of the
// connection there instead of waiting for one.
//
// The meter counts what the library takes, not what the client sends: the
// bytes it refuses stay unread, so a refused request ends its connection.
// One meter serves one request on one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/server/handler/request_framing.hpp"

namespace tw::request_meter {

enum class Stop {
  NONE,           // reading goes on
  END,            // every byte of the request was taken: reads give the end
  HEAD_TOO_LONG,  // reads fail
  LINE_TOO_LONG,  // reads fail
  BODY_REFUSED,   // reads fail; the answer is 413
};

class Request_Meter {
 public:
  static constexpr std::size_t k_line_most = 1024;

  // A meter at the start of a request.
  Request_Meter(std::uint64_t body_most, std::size_t head_most);
  // The same for a request whose head the front has framed already
  // (Framing.Head_Complete, of the bytes the library reads next): the head's
  // bytes are counted, not read again.
  Request_Meter(std::uint64_t body_most, std::size_t head_most,
                const request_framing::Framing& framing);

  // How many of the Count bytes at Bytes (the next ones the library reads)
  // it may take; fewer than Count only when the meter stops within them.
  std::size_t Admit(const char* bytes, std::size_t count);
  Stop Stopped() const { return stop_; }
  bool Body_Refused() const { return stop_ == Stop::BODY_REFUSED; }
  // Once the head is taken: the fault of its framing.
  request_framing::Framing_Fault Fault() const { return fault_; }
  // Whether the head is taken and bytes of its body are still to come.
  bool Body_Pending() const {
    return stop_ == Stop::NONE && phase_ != Phase::HEAD && phase_ != Phase::FRAMED_HEAD;
  }
  // Of a pending body framed by its length, the bytes left; 0 for a chunked one.
  std::uint64_t Length_Left() const { return phase_ == Phase::LENGTH ? left_ : 0; }
  // Lowers the body's bound to Most: chunks that pass it are refused.
  void Limit_Body(std::uint64_t most) { body_most_ = std::min(body_most_, most); }
  // The bound of the body as it stands.
  std::uint64_t Body_Most() const { return body_most_; }
  // The rest of a body framed by its length was dropped unread: the request
  // is over, and reads give the end.
  void Drop_Rest() {
    if (phase_ == Phase::LENGTH && stop_ == Stop::NONE) {
      left_ = 0;
      stop_ = Stop::END;
    }
  }

 private:
  enum class Phase { HEAD, FRAMED_HEAD, LENGTH, CHUNK_SIZE, CHUNK_DATA, CHUNK_END, TRAILER };

  // Takes one byte of a line; true when it ends the line.
  bool take_line_byte(char byte);
  void head_done();
  // The body as Framing frames it.
  void start_body(const request_framing::Framing& framing);
  void chunk_size_done();

  std::uint64_t body_most_;
  std::size_t head_most_;
  Phase phase_ = Phase::HEAD;
  Stop stop_ = Stop::NONE;
  std::string head_;                  // the head so far
  std::size_t line_start_ = 0;        // in head_
  bool request_line_ = true;          // the head's first line is being read
  std::string line_;                  // a line of the chunked body
  std::uint64_t left_ = 0;            // bytes left of the framed head, the length or the chunk
  request_framing::Framing framing_;  // of a framed head
  std::uint64_t content_ = 0;         // content bytes announced so far
  request_framing::Framing_Fault fault_ = request_framing::Framing_Fault::NONE;
};

}  // namespace tw::request_meter
