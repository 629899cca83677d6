/*
 * Decides from the bytes buffered so far whether a request can be handed on, must wait for more or
 * is refused. It parses the request line, walks the field lines to the blank one while gathering
 * faults, then picks the body's framing and from it the readiness. Nothing is kept between calls:
 * each one starts again at the first byte, so the caller passes the whole buffer every time. Size
 * bounds are judged before faults, and faults before the body.
 */
#include "web/server/handler/request_framing.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace tw::request_framing {

namespace {

constexpr std::array<std::string_view, 5> k_body_methods = {"POST", "PUT", "PATCH", "PRI",
                                                            "DELETE"};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds only A to Z, so the comparison does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first word of the request line, as the library splits it: at blanks,
// each piece trimmed of blanks and tabs, empty pieces skipped.
std::string_view method_of(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    const std::string_view piece = trimmed(line.substr(0, space));
    if (!piece.empty()) return piece;
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return {};
}

// Compares letter case too: "post" counts as a method without a body.
bool reads_body(std::string_view method) {
  for (const std::string_view candidate : k_body_methods) {
    if (method == candidate) return true;
  }
  return false;
}

// RFC 9110's token characters.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!token_char(c)) return false;
  }
  return true;
}

// Besides the digits this bounds the length, so that strtoull later cannot overflow: the largest
// value of 19 digits is below 2^64.
bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;  // 19 digits always fit
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "METHOD /target HTTP/1.x" (or "OPTIONS * HTTP/1.x"), one space apart; Line
// without its CRLF.
bool sound_request_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  // A missing first space is passed on as npos, so one test covers both.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty()) return false;
  // "GET /a b HTTP/1.1" passes here with the target "/a", but leaves "b HTTP/1.1" as the version
  // and fails at the end.
  if (target[0] != '/' && !(target == "*" && method == "OPTIONS")) return false;
  for (const char c : target) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

}  // namespace

int Fault_Status(Framing_Fault fault) {
  switch (fault) {
    case Framing_Fault::NONE:
      return 0;
    case Framing_Fault::UNKNOWN_CODING:
      return 501;
    case Framing_Fault::FRAMED_TWO_WAYS:
    case Framing_Fault::BAD_HEAD:
      return 400;
  }
  // Reached only by a value outside the enumeration.
  return 400;
}

Framing Frame_Request(std::string_view bytes, const Limits& limits) {
  Framing framing;
  // Used when no line end was found within the head's bound. Up to limits.Head bytes the head may
  // still be completed; one byte more and it is refused, as 414 if not even the request line ended
  // within the bound, else as 431.
  const auto unfinished = [&] {
    if (bytes.size() <= limits.Head) {
      framing.State = Readiness::Incomplete;
    } else {
      framing.State = Readiness::Refused;
      framing.Head_Refusal = bytes.substr(0, limits.Head).find('\n') == std::string_view::npos
                                 ? 414
                                 : 431;
    }
    return framing;
  };
  std::size_t pos = bytes.find('\n');
  if (pos == std::string_view::npos || pos >= limits.Head) return unfinished();
  const auto line_feed_alone = [&] {
    framing.State = Readiness::Refused;
    framing.Head_Refusal = 400;
    return framing;
  };
  const std::string_view request_line = bytes.substr(0, pos + 1);
  if (!request_line.ends_with("\r\n")) return line_feed_alone();
  // Read leniently, so "  POST / HTTP/1.1" still counts as a method with a body, although the
  // strict check on the next line marks the head as bad.
  const bool body = reads_body(method_of(request_line));
  bool bad_head = !sound_request_line(request_line.substr(0, request_line.size() - 2));
  // Only noted here and acted on after the whole head is read, so a line feed without CR further
  // down is answered first, with 400.
  const bool line_too_long = request_line.size() - 2 > k_request_line_most;
  ++pos;
  std::optional<std::string_view> expect, transfer_encoding, content_length;
  int codings = 0;
  bool lengths_differ = false;
  std::size_t fields = 0;
  std::size_t longest_field = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos || end >= limits.Head) return unfinished();
    std::string_view line = bytes.substr(pos, end + 1 - pos);
    pos = end + 1;
    // The library skips such a line, and reads on for a head's end that
    // may never come.
    if (line.size() < 2 || line[line.size() - 2] != '\r') return line_feed_alone();
    // A line of CRLF alone ends the head, and pos already stands on the first byte of the body.
    if (line.size() == 2) break;
    line.remove_suffix(2);
    ++fields;
    longest_field = std::max(longest_field, line.size());
    const std::size_t colon = line.find(':');
    // An empty name (":x") and a space before the colon ("Host : x") both fail the token test. The
    // loop goes on, since the end of the head and the size counts are still needed.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      bad_head = true;
      continue;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view raw_value = line.substr(colon + 1);
    if (raw_value.find('\0') != std::string_view::npos ||
        raw_value.find('\r') != std::string_view::npos) {
      bad_head = true;
    }
    const std::string_view value = trimmed(raw_value);
    const bool is_coding = same_name(name, "Transfer-Encoding");
    const bool is_length = same_name(name, "Content-Length");
    // Looks at the raw value, because trimming has already removed a tab at either end.
    if ((is_coding || is_length) && raw_value.find('\t') != std::string_view::npos) {
      bad_head = true;
    }
    if (!expect && same_name(name, "Expect")) expect = value;
    if (!transfer_encoding && is_coding) transfer_encoding = value;
    if (is_coding) ++codings;
    if (is_length) {
      if (!all_digits(value)) bad_head = true;
      // Lengths are compared as text, so "5" and "05" differ although the numbers are equal.
      if (content_length && *content_length != value) lengths_differ = true;
      if (!content_length) content_length = value;
    }
  }
  // With the default limits pos cannot exceed k_head_most, as the loop stops at limits.Head; that
  // test matters when a caller sets a larger one.
  if (line_too_long || fields > k_fields_most || longest_field > k_field_most ||
      pos > k_head_most) {
    // The library would refuse some of these itself, as 400.
    framing.State = Readiness::Refused;
    framing.Head_Refusal = line_too_long ? 414 : 431;
    return framing;
  }
  // The order decides the status. "gzip" beside a Content-Length is answered as an unknown coding
  // (501), not as framed two ways (400), and so are two "chunked" headers.
  if (bad_head) {
    framing.Fault = Framing_Fault::BAD_HEAD;
  } else if (transfer_encoding && (codings > 1 || !same_name(*transfer_encoding, "chunked"))) {
    framing.Fault = Framing_Fault::UNKNOWN_CODING;
  } else if ((transfer_encoding && content_length) || lengths_differ) {
    framing.Fault = Framing_Fault::FRAMED_TWO_WAYS;
  } else if (!body && (transfer_encoding || (content_length && *content_length != "0"))) {
    // The library reads no body of this method: its bytes would be taken
    // for the next request.
    framing.Fault = Framing_Fault::BAD_HEAD;
  }
  framing.Head_Complete = true;
  framing.Head_Size = pos;
  // May count bytes of a following request too, which is why it is compared with >= below.
  const std::size_t buffered_body = bytes.size() - pos;
  if (body && transfer_encoding && same_name(*transfer_encoding, "chunked")) {
    framing.Body = Body_Kind::CHUNKED;
  } else if (body && content_length) {
    framing.Body = Body_Kind::LENGTH;
    // A string_view need not end in NUL, which strtoull requires, hence the copy. A value that was
    // not digits has already set a fault, and the fault decides the state.
    framing.Body_Size = std::strtoull(std::string(*content_length).c_str(), nullptr, 10);
  }
  if (framing.Fault != Framing_Fault::NONE || framing.Body == Body_Kind::NONE ||
      (framing.Body == Body_Kind::LENGTH && framing.Body_Size > limits.Upload)) {
    // A refused head is answered from the head alone.
    framing.State = Readiness::Complete;
  } else if (expect || framing.Body == Body_Kind::CHUNKED || framing.Body_Size > limits.Body) {
    // The client waits for "100 Continue" (which the library writes), the
    // body's end is known only while reading it, or it is longer than the
    // front buffers.
    framing.State = Readiness::Early;
  } else {
    // With a Content-Length of 10, 7 buffered bytes leave the request Incomplete and 12 make it
    // Complete.
    framing.State =
        buffered_body >= framing.Body_Size ? Readiness::Complete : Readiness::Incomplete;
  }
  return framing;
}

}  // namespace tw::request_framing
