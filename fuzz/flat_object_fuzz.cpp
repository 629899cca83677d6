// Fuzzes the quick reading of an upload's body with arbitrary bytes: when
// flat_object::Read gives members, the JSON parser must read the same text
// as an object of exactly those members, in that order, each a string of
// the same value. When it gives nothing, anything goes (the caller parses).
// Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "web/api/flat_object.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto members = tw::flat_object::Read(text);
  if (!members) return 0;
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != members->size()) std::abort();
  std::size_t i = 0;
  for (const auto& [name, member] : value.items()) {
    const tw::flat_object::Member& read = (*members)[i++];
    if (read.Name != name || !member.is_string()) std::abort();
    if (member.get_ref<const std::string&>() != read.Value()) std::abort();
  }
  return 0;
}
