// Fuzzes the helper's message reader with arbitrary bytes, as a connection
// might deliver them. A message either reads, and then writing it and reading
// it back gives the same message with no text over the limit, or it is
// refused with one of the reader's own codes (unknown kind, text too long,
// ends early). Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "web/server/rivazu_comms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::rivazu_comms;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Rivazu_Message message;
  try {
    message = Decode(bytes);
  } catch (const tw::Constraint_Error& e) {
    const std::string_view what = e.what();
    if (what.find("(ERR800)") == std::string_view::npos &&
        what.find("(ERR801)") == std::string_view::npos &&
        what != "Helper message ends early (ERR802)") {
      std::abort();
    }
    return 0;
  }
  std::size_t text_bytes = 0;
  for (const tw::UBS* text : Texts(message)) {
    if (static_cast<std::int64_t>(text->size()) > Max_Text_Length) std::abort();
    text_bytes += text->size();
  }
  const std::string again = Encode(message);
  if (again.size() != Empty_Message_Size + text_bytes || Decode(again) != message) std::abort();
  return 0;
}
