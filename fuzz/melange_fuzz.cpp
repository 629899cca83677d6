// Fuzzes the request decoding of the web servers with arbitrary bytes: the
// input is split at its first zero byte into a request path and a header
// value. Split_Resource gives one segment per '/' or refuses a path that does
// not start with one (ERR046); Backslash_Decode and the header decoding never
// lengthen a text; a header is found under its own name in any letter case
// and under no longer name.
// Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "web/server/melange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view path = input.substr(0, zero);
  const std::string_view value =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  try {
    const UBS_Vectors segments = melange::Split_Resource(path);
    std::size_t slashes = 0;
    for (char c : path) slashes += c == '/';
    if (segments.size() != slashes) std::abort();
    for (const UBS& segment : segments) {
      if (segment.size() > path.size()) std::abort();
    }
  } catch (const Constraint_Error& e) {
    if (path.empty() || path.front() == '/' ||
        std::string_view(e.what()) != "First character of resource string isn't / (ERR046)") {
      std::abort();
    }
  }
  if (melange::Backslash_Decode(input).size() > input.size()) std::abort();

  const std::string name = "X-Try-Cookie";
  const std::vector<std::pair<std::string, std::string>> headers = {
      {misc::To_Upper(name), std::string(value)}, {name, "second"}};
  if (!melange::Has_Header(headers, "x-try-cookie")) std::abort();
  const UBS decoded = melange::Header_Value(headers, name);
  if (decoded.size() > misc::Trim(value).size()) std::abort();
  if (melange::Has_Header(headers, name + "-")) std::abort();
  return 0;
}
