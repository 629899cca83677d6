// A search cache record kept as its bytes: exactly what Write_Record gives
// for it (docs/formats.md, "Search cache files"), in one allocation of its
// own. The cache holds its records this way, in a fraction of the memory of
// the decoded form, and writes them back as they are. Whoever needs the
// fields decodes a copy (Unpack); the indexes read the few fields they need
// straight from the bytes (Read_Index_Fields).
//
// The bytes are canonical: a packed record is always made by encoding a
// decoded one, so packing what a bucket file holds cleans its texts as
// decoding them does, and Unpack gives back exactly the record packed. Two
// packed records hold the same bytes exactly when Same_Record holds for
// their decoded forms. No state beyond the bytes, no locks; a const record
// may be read from any number of threads.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/string_types.hpp"
#include "core/ticket_types.hpp"
#include "selection/cache/cache_records.hpp"

namespace tw::search_cache {

// The fields of a record that the cache's indexes need, as views into the
// packed bytes.
struct Index_Fields {
  Status STATUS = Status::OPEN;
  std::vector<std::string_view> TAGS;
  std::string_view FIRST_STAMP;  // H_FIRST.TIMESTAMP_8601
  std::string_view LAST_STAMP;   // H_LAST.TIMESTAMP_8601
};

class Packed_Record {
 public:
  Packed_Record() = default;
  // Encodes Record, using Scratch (cleared first) for the encoding so that a
  // loader packing many records allocates once per record.
  Packed_Record(const TCR& record, UBS& scratch);
  explicit Packed_Record(const TCR& record);

  // The encoded record; empty for a record made without a value.
  std::string_view Bytes() const { return {bytes_.get(), size_}; }
  // The ticket number (a view into the bytes).
  std::string_view Number() const;
  // Record := the decoded record, reusing Record's storage.
  void Unpack(TCR& record) const;
  // Ticket := the record's ticket as Unpack gives it but without entries and
  // attachments and, unless With_Summary, with the empty summary, reusing
  // Ticket's storage; First and Last := the stamps of its first and last
  // history items (TIMESTAMP_8601, views into the bytes). What a selection
  // needs of a ticket before it knows whether the ticket passes.
  void Unpack_Listed(Ticket& ticket, bool with_summary, std::string_view& first,
                     std::string_view& last) const;
  // Fields := the record's index fields, reusing Fields' storage.
  void Read_Index_Fields(Index_Fields& fields) const;

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Packed records by ticket number, ascending in the numbers' byte order.
// Map nodes never move, so the address of a held record stays valid until
// it leaves the map.
using Packed_Maps = std::map<TNS, Packed_Record>;

}  // namespace tw::search_cache
