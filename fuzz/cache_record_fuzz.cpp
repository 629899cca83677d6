// Fuzzes the decoding of a search-cache bucket file with arbitrary bytes.
// Decoding either reads every byte or stops with one of the reader's coded
// failures (ERR700 to ERR704) after the records before the damage. The
// records taken encode to no more bytes than they came from and decode again
// without failure; packed, each holds exactly its encoding and unpacks to the
// same record. Any other outcome aborts; a huge allocation is caught by the
// fuzzer's memory limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/packed_record.hpp"

namespace {

bool Is_Expected_Failure(const std::string& text) {
  for (const char* code : {"(ERR700)", "(ERR701)", "(ERR702)", "(ERR703)", "(ERR704)"}) {
    if (text.find(code) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string again;
  std::string scratch;
  tw::TCR unpacked;
  const std::string failure = tw::search_cache::Decode_Records(bytes, [&](tw::TCR& record) {
    const std::size_t start = again.size();
    tw::search_cache::Write_Record(again, record);
    const tw::search_cache::Packed_Record packed(record, scratch);
    if (packed.Bytes() != std::string_view(again).substr(start)) std::abort();
    packed.Unpack(unpacked);
    if (!tw::search_cache::Same_Record(unpacked, record)) std::abort();
  });
  if (!failure.empty() && !Is_Expected_Failure(failure)) std::abort();
  if (again.size() > size) std::abort();
  tw::search_cache::Record_Reader reader(again);
  while (!reader.At_End()) {
    tw::TCR record;
    reader.Read_Record(record);
  }
  return 0;
}
