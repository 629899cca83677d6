// When the front has read enough of a request to hand it to a worker thread,
// and which heads it refuses. The HTTP library reads the request itself
// (line by line, then the body); the front only decides when the bytes that
// the library will ask for are all buffered, so that a worker never waits
// on a slow client. The rules follow how the library reads: the head ends at
// the first line that is exactly CRLF after the request line, and only POST,
// PUT, PATCH, PRI and DELETE have their body read; a body is framed by the
// Transfer-Encoding "chunked" header, else by the Content-Length header,
// else it is empty (a request without either has no body). A guess that is
// wrong costs time, never bytes: the library reads whatever it needs from
// the buffer and then from the socket, through the request meter
// (request_meter.hpp), which holds it to the same framing.
//
// A head that the library might read otherwise than the front does (so that
// part of a body could be taken for a request of its own) is refused: see
// Framing_Fault. Every refusal ends its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::request_framing {

// The bounds of a head that the servers read: its size, its field lines
// (how many, how long each), and its request line (the HTTP library's own
// bounds on a line).
constexpr std::size_t k_head_most = 64 * 1024;
constexpr std::size_t k_fields_most = 100;
constexpr std::size_t k_field_most = 8192;
constexpr std::size_t k_request_line_most = 8192;

enum class Readiness {
  Incomplete,  // more bytes are needed before a worker may take the request
  Complete,    // every byte the library will read is buffered (or it reads none:
               // a body longer than the upload limit is refused unread)
  Early,       // hand it over now to be admitted; the front then reads the body
  Refused,     // the front answers Head_Refusal itself and closes: a line
               // of the head that does not end in CRLF (400); a request line
               // past its bound, or none within Limits.Head bytes (414); more
               // or longer field lines than their bounds, or no head within
               // Limits.Head bytes (431)
};

enum class Body_Kind {
  NONE,     // no body is read: a method without one, or no length given
  LENGTH,   // Content-Length bytes
  CHUNKED,  // chunks up to the one of size 0
};

struct Limits {
  std::size_t Head = k_head_most;     // a longer unfinished head is Refused
  std::size_t Body = 64 * 1024;       // a longer body is read after the admission
  std::uint64_t Upload = UINT64_MAX;  // a longer declared body is refused
};

// What makes a request's head unsound, whatever its method; such a request
// is answered with Fault_Status, its body unread, and its connection closed.
enum class Framing_Fault {
  NONE,
  // A Transfer-Encoding other than exactly "chunked" (in any letter case):
  // the library would take the request as having no body, and its body as
  // the next request. 501.
  UNKNOWN_CODING,
  // A body framed two ways (Transfer-Encoding beside Content-Length, or
  // Content-Length headers that differ). 400.
  FRAMED_TWO_WAYS,
  // A head the library might read otherwise: a request line other than "METHOD /target HTTP/1.x", a field line
  // without a colon or whose name is not a token (a space before the colon,
  // a folded line), a field value holding NUL or a lone CR, a Content-Length
  // that is not digits alone, a tab in a Transfer-Encoding or
  // Content-Length value, or a body on a method whose body is not read. 400.
  BAD_HEAD,
};

// The status that answers Fault (0 for NONE).
int Fault_Status(Framing_Fault fault);

struct Framing {
  Readiness State = Readiness::Incomplete;
  bool Head_Complete = false;
  std::size_t Head_Size = 0;  // bytes of the head, its blank line included
  Body_Kind Body = Body_Kind::NONE;
  std::uint64_t Body_Size = 0;  // the declared Content-Length, when there is one
  Framing_Fault Fault = Framing_Fault::NONE;
  int Head_Refusal = 0;  // the status of a Refused head
};

// The framing of the request at the start of Bytes.
Framing Frame_Request(std::string_view bytes, const Limits& limits);

}  // namespace tw::request_framing
