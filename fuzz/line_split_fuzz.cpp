// Fuzzes the batch-line splitter with arbitrary bytes. A line either splits,
// and then writing every word in quotes and splitting again gives the same
// words, or it fails with the parse error that quotes the whole line and ends
// with one of the codes ERR283 to ERR286. Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "operations/line_split.hpp"

namespace {

// what() is a C string, so a message that quotes a line holding a zero byte
// ends there; compare only what it can show.
bool Is_Expected_Failure(std::string_view line, const char* what) {
  for (const char* code : {"ERR283", "ERR284", "ERR285", "ERR286"}) {
    const std::string expected =
        "Can't parse this line \"" + std::string(line) + "\" (" + code + ")";
    if (std::string_view(what) == expected.c_str()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  tw::UBS_Vectors words;
  try {
    words = tw::cli::Split_Line(line);
  } catch (const tw::Parse_Error& e) {
    if (!Is_Expected_Failure(line, e.what())) std::abort();
    return 0;
  }

  std::size_t bytes = 0;
  std::string requoted;
  for (const auto& word : words) {
    if (word.find('"') != std::string::npos) std::abort();
    bytes += word.size();
    requoted += '"' + word + "\" ";
  }
  if (bytes > line.size()) std::abort();
  if (tw::cli::Split_Line(requoted) != words) std::abort();
  return 0;
}
