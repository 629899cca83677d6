#include "web/api/flat_object.hpp"

#include <nlohmann/json.hpp>

namespace tw::flat_object {

namespace {

// Strings longer than this are taken only when they need no decoding.
constexpr std::size_t k_decoded_most = 64 * 1024;

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && json_blank(text[at])) ++at;
  return at;
}

// The string whose opening quote is at Text[At]: the position after its
// closing quote, or npos when it does not end or holds a control byte.
// Plain tells whether it holds only printable ASCII and no escape.
std::size_t string_end(std::string_view text, std::size_t at, bool& plain) {
  plain = true;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c == '\\') {
      plain = false;
      ++i;
    } else if (c < 0x20) {
      return std::string_view::npos;
    } else if (c >= 0x7f) {
      plain = false;
    }
  }
  return std::string_view::npos;
}

// The decoded text of the quoted string Quoted, as the JSON parser reads it.
std::optional<std::string> decoded(std::string_view quoted) {
  const nlohmann::json value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

std::optional<std::vector<Member>> Read(std::string_view text) {
  std::vector<Member> members;
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_blanks(text, at + 1);
  if (at < text.size() && text[at] == '}') {
    return skip_blanks(text, at + 1) == text.size() ? std::optional(members) : std::nullopt;
  }
  for (;;) {
    bool plain = false;
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t name_end = string_end(text, at, plain);
    if (name_end == std::string_view::npos || name_end - at > k_decoded_most) return std::nullopt;
    Member member;
    if (plain) {
      member.Name = text.substr(at + 1, name_end - at - 2);
    } else {
      std::optional<std::string> name = decoded(text.substr(at, name_end - at));
      if (!name) return std::nullopt;
      member.Name = std::move(*name);
    }
    if (Find(members, member.Name)) return std::nullopt;
    at = skip_blanks(text, name_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_blanks(text, at + 1);
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t value_end = string_end(text, at, plain);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (plain) {
      member.Raw = text.substr(at + 1, value_end - at - 2);
    } else {
      if (value_end - at > k_decoded_most) return std::nullopt;
      std::optional<std::string> value = decoded(text.substr(at, value_end - at));
      if (!value) return std::nullopt;
      member.Decoded = std::move(*value);
      member.Is_Raw = false;
    }
    members.push_back(std::move(member));
    at = skip_blanks(text, value_end);
    if (at >= text.size()) return std::nullopt;
    if (text[at] == ',') {
      at = skip_blanks(text, at + 1);
      continue;
    }
    if (text[at] != '}') return std::nullopt;
    return skip_blanks(text, at + 1) == text.size() ? std::optional(std::move(members))
                                                    : std::nullopt;
  }
}

const Member* Find(const std::vector<Member>& members, std::string_view name) {
  for (const Member& member : members) {
    if (member.Name == name) return &member;
  }
  return nullptr;
}

}  // namespace tw::flat_object
