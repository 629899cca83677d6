/*
 * Follows one request's bytes as a state machine and tells the caller how many of them may be
 * taken. Bytes come in through Admit; the head is either collected line by line and then framed,
 * or merely counted against a framing made beforehand, and both ways meet in start_body, which
 * picks the phase for the body. From there left_ counts down a length or a chunk, while line_
 * gathers the lines between chunks. Once stop_ has left NONE, Admit takes nothing more.
 */
#include "web/server/handler/request_meter.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace tw::request_meter {

Request_Meter::Request_Meter(std::uint64_t body_most, std::size_t head_most)
    : body_most_(body_most), head_most_(head_most) {}

Request_Meter::Request_Meter(std::uint64_t body_most, std::size_t head_most,
                             const request_framing::Framing& framing)
    : body_most_(body_most), head_most_(head_most) {
  // An incomplete or overlong framing is ignored: the meter stays in phase HEAD and reads the
  // bytes itself, so an overlong head still ends in HEAD_TOO_LONG.
  if (!framing.Head_Complete || framing.Head_Size > head_most) return;
  phase_ = Phase::FRAMED_HEAD;
  left_ = framing.Head_Size;
  framing_ = framing;
}

std::size_t Request_Meter::Admit(const char* bytes, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count && stop_ == Stop::NONE) {
    switch (phase_) {
      case Phase::HEAD: {
        // Tested before a byte is taken: with head_most_ 100, a head of exactly 100 bytes passes,
        // and a 101st byte stays unread.
        if (head_.size() >= head_most_) {
          stop_ = Stop::HEAD_TOO_LONG;
          break;
        }
        const char byte = bytes[taken++];
        head_ += byte;
        if (byte != '\n') break;
        // Blank means exactly "\r\n"; a bare "\n" is one byte long and does not end the head.
        const bool blank = head_.size() - line_start_ == 2 && head_[line_start_] == '\r';
        line_start_ = head_.size();
        // The first line never ends the head, even when it is blank.
        if (request_line_) {
          request_line_ = false;
        } else if (blank) {
          head_done();
        }
        break;
      }
      case Phase::FRAMED_HEAD: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, count - taken));
        taken += n;
        left_ -= n;
        if (left_ == 0) start_body(framing_);
        break;
      }
      case Phase::LENGTH:
      case Phase::CHUNK_DATA: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, count - taken));
        taken += n;
        left_ -= n;
        if (left_ == 0) {
          if (phase_ == Phase::LENGTH) {
            stop_ = Stop::END;
          } else {
            phase_ = Phase::CHUNK_END;
          }
        }
        break;
      }
      case Phase::CHUNK_SIZE:
      case Phase::CHUNK_END:
      case Phase::TRAILER:
        // A byte that take_line_byte refuses is not counted in taken.
        if (take_line_byte(bytes[taken])) {
          ++taken;
          if (phase_ == Phase::CHUNK_SIZE) {
            chunk_size_done();
          } else if (phase_ == Phase::CHUNK_END && line_ == "\r\n") {
            phase_ = Phase::CHUNK_SIZE;
          } else {
            // The library ends the body at any other line after a chunk,
            // and after the one line that follows the last chunk.
            stop_ = Stop::END;
          }
          line_.clear();
        } else if (stop_ == Stop::NONE) {
          ++taken;
        }
        break;
    }
  }
  return taken;
}

bool Request_Meter::take_line_byte(char byte) {
  if (line_.size() >= k_line_most) {
    stop_ = Stop::LINE_TOO_LONG;
    return false;
  }
  line_ += byte;
  return byte == '\n';
}

void Request_Meter::head_done() {
  request_framing::Limits limits;
  // No limits here: Admit has bounded the head already, and start_body holds the body to
  // body_most_.
  limits.Head = SIZE_MAX;
  limits.Body = UINT64_MAX;
  const request_framing::Framing framing = request_framing::Frame_Request(head_, limits);
  std::string().swap(head_);
  start_body(framing);
}

void Request_Meter::start_body(const request_framing::Framing& framing) {
  fault_ = framing.Fault;
  switch (framing.Body) {
    case request_framing::Body_Kind::NONE:
      stop_ = Stop::END;
      break;
    case request_framing::Body_Kind::LENGTH:
      if (framing.Body_Size > body_most_) {
        stop_ = Stop::BODY_REFUSED;
      } else if (framing.Body_Size == 0) {
        stop_ = Stop::END;
      } else {
        phase_ = Phase::LENGTH;
        left_ = framing.Body_Size;
      }
      break;
    case request_framing::Body_Kind::CHUNKED:
      phase_ = Phase::CHUNK_SIZE;
      break;
  }
}

// The size as the library reads it: hexadecimal, as strtoul reads it.
void Request_Meter::chunk_size_done() {
  char* end = nullptr;
  const unsigned long size = std::strtoul(line_.c_str(), &end, 16);
  // ULONG_MAX is what strtoul gives for a number too large for it.
  if (end == line_.c_str() || size == ULONG_MAX) {
    stop_ = Stop::END;  // the library gives up on the body
  } else if (size == 0) {
    phase_ = Phase::TRAILER;
  } else if (size > body_most_ - content_) {
    stop_ = Stop::BODY_REFUSED;
  } else {
    content_ += size;
    left_ = size;
    phase_ = Phase::CHUNK_DATA;
  }
}

}  // namespace tw::request_meter
