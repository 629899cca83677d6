/*
 * Reads a cookie by scanning the Cookie headers one by one until a pair matches, and writes one by
 * adding a Set-Cookie header whose text the same function builds for setting and clearing. Values
 * are encoded on the way out, but come back from a header undecoded.
 */
#include "web/server/handler/http_cookies.hpp"

#include <string>

#include "core/misc.hpp"

namespace tw::http_cookies {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

UBS percent_encode(std::string_view value) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  UBS out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      // High half first: byte 0xE9 gives "%E9". The unsigned c keeps both indexes within 0 to 15.
      out += k_hex[c >> 4];
      out += k_hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

UBS Cookie_From_Header(std::string_view header, std::string_view name, bool& found) {
  found = false;
  std::size_t start = 0;
  // A start equal to the size still gives a valid, empty piece; the step past it ends the loop.
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view pair = header.substr(start, end - start);
    // Only the first '=' splits: "a=b=c" is name "a", value "b=c".
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && misc::Trim(pair.substr(0, equals)) == name) {
      std::string value = misc::Trim(pair.substr(equals + 1));
      // A lone quote is kept as the value.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      found = true;
      return value;
    }
    start = end + 1;
  }
  return UBS();
}

UBS Cookie_Value(const httplib::Request& request, std::string_view name) {
  const auto range = request.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    bool found = false;
    UBS value = Cookie_From_Header(it->second, name, found);
    // Tests found, not the text: an empty value also ends the search.
    if (found) return value;
  }
  return UBS();
}

UBS Set_Cookie_Text(std::string_view name, std::string_view value, long long max_age) {
  return std::string(name) + "=" + percent_encode(value) + "; Max-Age=" + std::to_string(max_age) +
         "; Path=/; Secure; HttpOnly; SameSite=Lax";
}

void Set_Cookie(httplib::Response& response, std::string_view name, std::string_view value) {
  // Headers is a multimap, so earlier Set-Cookie entries stay.
  response.headers.emplace("Set-Cookie", Set_Cookie_Text(name, value, Cookie_Max_Age));
}

void Clear_Cookie(httplib::Response& response, std::string_view name) {
  response.headers.emplace("Set-Cookie", Set_Cookie_Text(name, "", 0));
}

}  // namespace tw::http_cookies
