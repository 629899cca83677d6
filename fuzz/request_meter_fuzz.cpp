// Fuzzes the request meter that every byte the HTTP library reads of a
// request passes: random requests read in random slices, as the library
// reads them (a byte at a time, or in longer reads).
//
// Input: the first byte is the upload limit in bytes (times 16); the second
// seeds the sizes of the reads; the rest is the request.
//
// Aborts when the meter takes more than it is offered, takes anything once
// it has stopped, takes less without having stopped, or takes more in all
// than a head of at most 4096 bytes and a body of at most the limit's
// content can hold (a chunk holds at least one byte of content and two
// lines of at most 1 KiB each); and when a meter made with the front's
// framing of a complete head takes or stops otherwise than the one that
// reads the head itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/server/handler/request_framing.hpp"
#include "web/server/handler/request_meter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t limit = std::uint64_t{data[0]} * 16;
  std::uint32_t seed = data[1] | 1u;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  const std::size_t count = size - 2;
  tw::request_meter::Request_Meter meter(limit, 4096);
  tw::request_framing::Limits limits;
  limits.Upload = limit;
  const tw::request_framing::Framing framing =
      tw::request_framing::Frame_Request(std::string_view(bytes, count), limits);
  tw::request_meter::Request_Meter framed(limit, 4096, framing);
  const bool compare = framing.Head_Complete && framing.Head_Size <= 4096;
  std::size_t at = 0;
  while (at < count) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t slice = (seed >> 16) % 3 == 0 ? 1 + (seed >> 8) % 5000 : 1;
    const std::size_t offered = slice < count - at ? slice : count - at;
    const bool stopped = meter.Stopped() != tw::request_meter::Stop::NONE;
    const std::size_t taken = meter.Admit(bytes + at, offered);
    if (taken > offered || (stopped && taken != 0)) std::abort();
    if (taken < offered && meter.Stopped() == tw::request_meter::Stop::NONE) std::abort();
    if (compare &&
        (framed.Admit(bytes + at, offered) != taken || framed.Stopped() != meter.Stopped())) {
      std::abort();
    }
    at += taken;
    if (taken == 0) break;
  }
  const std::uint64_t line = tw::request_meter::Request_Meter::k_line_most;
  if (at > 4096 + limit + (limit + 2) * 2 * line) std::abort();
  return 0;
}
