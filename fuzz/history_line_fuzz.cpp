// Fuzzes the fast history line reader against the full JSON reader. Whenever
// the fast reader accepts a line, the JSON reader must read it too, with the
// same texts and number in the members the history keeps. Any other outcome
// aborts; a declined line is fine (the full reader decides it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/string_types.hpp"
#include "tickets/history_line_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto item = tw::ticket_ops::Scan_History_Line(line);
  if (!item) return 0;
  tw::JSON_Value object;
  try {
    object = tw::json_reader::Parse(line, "<data>");
  } catch (...) {
    std::abort();
  }
  try {
    const auto text = [&](const char* key) { return object.at(key).get<std::string>(); };
    const bool same =
        text("timestamp-iso8601") == item->TIMESTAMP_8601 &&
        text("timestamp-locale") == item->TIMESTAMP_LOCALE &&
        text("timestamp-short") == item->TIMESTAMP_SHORT && text("change").size() > 0 &&
        tw::To_OLS(text("who")) == item->WHO && tw::To_MLS(text("what")) == item->WHAT &&
        (object.contains("num2") ? object.at("num2").get<std::int64_t>() : 0) == item->NUM2;
    if (!same) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
