#include "web/server/handler/request_framing.hpp"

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

bool reads_body(std::string_view method) {
  for (const std::string_view candidate : k_body_methods) {
    if (method == candidate) return true;
  }
  return false;
}

}  // namespace

Framing Frame_Request(std::string_view bytes, const Limits& limits) {
  Framing framing;
  const auto unfinished = [&] {
    framing.State = bytes.size() > limits.Head ? Readiness::Early : Readiness::Incomplete;
    return framing;
  };
  std::size_t pos = bytes.find('\n');
  if (pos == std::string_view::npos) return unfinished();
  const bool body = reads_body(method_of(bytes.substr(0, pos + 1)));
  ++pos;
  std::optional<std::string_view> expect, transfer_encoding, content_length;
  int codings = 0;
  bool lengths_differ = false;
  for (;;) {
    const std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) return unfinished();
    std::string_view line = bytes.substr(pos, end + 1 - pos);
    pos = end + 1;
    if (line.size() < 2 || line[line.size() - 2] != '\r') continue;
    if (line.size() == 2) break;
    line.remove_suffix(2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!expect && same_name(name, "Expect")) expect = value;
    if (!transfer_encoding && same_name(name, "Transfer-Encoding")) transfer_encoding = value;
    if (same_name(name, "Transfer-Encoding")) ++codings;
    if (same_name(name, "Content-Length")) {
      if (content_length && *content_length != value) lengths_differ = true;
      if (!content_length) content_length = value;
    }
  }
  if (transfer_encoding && (codings > 1 || !same_name(*transfer_encoding, "chunked"))) {
    framing.Fault = Framing_Fault::UNKNOWN_CODING;
  } else if ((transfer_encoding && content_length) || lengths_differ) {
    framing.Fault = Framing_Fault::FRAMED_TWO_WAYS;
  }
  framing.Head_Complete = true;
  framing.Head_Size = pos;
  const std::size_t buffered_body = bytes.size() - pos;
  if (body && transfer_encoding && same_name(*transfer_encoding, "chunked")) {
    framing.Body = Body_Kind::CHUNKED;
  } else if (body && content_length) {
    framing.Body = Body_Kind::LENGTH;
    framing.Body_Size = std::strtoull(std::string(*content_length).c_str(), nullptr, 10);
  }
  if (framing.Body == Body_Kind::NONE ||
      (framing.Body == Body_Kind::LENGTH && framing.Body_Size > limits.Upload)) {
    framing.State = Readiness::Complete;
  } else if (expect || framing.Body == Body_Kind::CHUNKED || framing.Body_Size > limits.Body) {
    // The client waits for "100 Continue" (which the library writes), the
    // body's end is known only while reading it, or it is longer than the
    // front buffers.
    framing.State = Readiness::Early;
  } else {
    framing.State =
        buffered_body >= framing.Body_Size ? Readiness::Complete : Readiness::Incomplete;
  }
  return framing;
}

}  // namespace tw::request_framing
