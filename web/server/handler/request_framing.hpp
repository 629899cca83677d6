// When the front has read enough of a request to hand it to a worker thread.
// The HTTP library reads the request itself (line by line, then the body);
// the front only decides when the bytes that the library will ask for are
// all buffered, so that a worker never waits on a slow client. The rules
// follow how the library reads: the head ends at the first line that is
// exactly CRLF after the request line (lines without CR are skipped by the
// library), and only POST, PUT, PATCH, PRI and DELETE have their body read;
// a body is framed by the first Transfer-Encoding "chunked" header, else by
// the first Content-Length header (decimal), else it is empty (a request
// without either has no body). A guess that is wrong costs time, never
// bytes: the library reads whatever it needs from the buffer and then from
// the socket, through the request meter (request_meter.hpp), which holds it
// to the same framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::request_framing {

enum class Readiness {
  Incomplete,  // more bytes are needed before a worker may take the request
  Complete,    // every byte the library will read is buffered (or it reads none:
               // a body longer than the upload limit is refused unread)
  Early,       // hand it over now; the worker reads the body from the socket
};

enum class Body_Kind {
  NONE,     // no body is read: a method without one, or no length given
  LENGTH,   // Content-Length bytes
  CHUNKED,  // chunks up to the one of size 0
};

struct Limits {
  std::size_t Head = 32 * 1024;       // a longer unfinished head is handed over as it is
  std::size_t Body = 64 * 1024;       // a longer body is read by the worker
  std::uint64_t Upload = UINT64_MAX;  // a longer declared body is refused
};

// What makes a request's framing unsound, whatever its method: a
// Transfer-Encoding other than exactly "chunked" (the library would take the
// request as having no body, and its body as the next request), and a body
// framed two ways (Transfer-Encoding beside Content-Length, or Content-Length
// headers that differ). Such a request is answered 501 and 400 respectively,
// its body unread, and its connection closed.
enum class Framing_Fault {
  NONE,
  UNKNOWN_CODING,   // 501
  FRAMED_TWO_WAYS,  // 400
};

struct Framing {
  Readiness State = Readiness::Incomplete;
  bool Head_Complete = false;
  std::size_t Head_Size = 0;  // bytes of the head, its blank line included
  Body_Kind Body = Body_Kind::NONE;
  std::uint64_t Body_Size = 0;  // the declared Content-Length, when there is one
  Framing_Fault Fault = Framing_Fault::NONE;
};

// The framing of the request at the start of Bytes.
Framing Frame_Request(std::string_view bytes, const Limits& limits);

}  // namespace tw::request_framing
