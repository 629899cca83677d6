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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shared_bytes.hpp"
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

// Of a packed record, what a listing row keeps besides its ticket's fields
// up to its entries: the history stamps (views into the bytes) that sort
// rules read, whether it has entries or attachments, and its counts.
struct Row_Fields {
  std::string_view FIRST_STAMP;  // H_FIRST.TIMESTAMP_8601
  std::string_view LAST_STAMP;   // H_LAST.TIMESTAMP_8601
  bool HAS_ENTRIES_OR_ATTACHMENTS = false;
  std::int32_t E_COUNT = 0;
  std::int32_t A_COUNT = 0;
  std::int32_t H_COUNT = 0;
};

// The texts of a history item of a packed record, as views into its bytes.
struct History_Texts {
  std::string_view TIMESTAMP_8601;
  std::string_view TIMESTAMP_LOCALE;
  std::string_view TIMESTAMP_SHORT;
  Change_Type CHANGE = Change_Type::CREATED;
  std::string_view WHO;
  std::string_view WHAT;
  std::int32_t NUM2 = 0;
};

// What a listing writes of a packed record besides what styling changes (its
// tags and properties) and its counts: views into the bytes, each exactly
// the text that Unpack gives.
struct Record_Texts {
  std::string_view NUMBER;
  std::string_view TITLE;
  std::string_view SUMMARY;
  bool HAS_ENTRIES_OR_ATTACHMENTS = false;
  History_Texts H_FIRST;
  History_Texts H_LAST;
};

// Texts := the texts of Bytes, the bytes of a packed record (Bytes()).
void Read_Texts(std::string_view bytes, Record_Texts& texts);

// All that a listing writes of a packed record that has no entries or
// attachments, as views into its bytes: what Read_Texts gives, and the
// status, tags, properties and counts, each exactly as Unpack gives them.
struct Listed_Texts {
  Record_Texts TEXTS;
  Status STATUS = Status::OPEN;
  std::vector<std::string_view> TAGS;
  std::vector<std::pair<std::string_view, std::string_view>> PROPERTIES;
  std::int32_t E_COUNT = 0;
  std::int32_t A_COUNT = 0;
  std::int32_t H_COUNT = 0;
};
// Texts := those of Bytes, reusing Texts' storage.
void Read_Listed_Texts(std::string_view bytes, Listed_Texts& texts);
// Record := the record of Bytes, the bytes of a packed record, as Unpack
// gives it.
void Unpack_Bytes(std::string_view bytes, TCR& record);

class Packed_Record {
 public:
  Packed_Record() = default;
  // Encodes Record, using Scratch (cleared first) for the encoding so that a
  // loader packing many records allocates once per record.
  Packed_Record(const TCR& record, UBS& scratch);
  explicit Packed_Record(const TCR& record);
  // The record whose bytes are Bytes (the bytes of a packed record, shared).
  explicit Packed_Record(Shared_Bytes bytes);

  // The encoded record; empty for a record made without a value.
  std::string_view Bytes() const { return bytes_; }
  // The bytes, shared: they outlive the record for whoever keeps them.
  const Shared_Bytes& Share() const { return bytes_; }
  // The ticket number (a view into the bytes).
  std::string_view Number() const;
  // Record := the decoded record (as Record_Reader::Read_Record decodes the
  // bytes, without its checks), reusing Record's storage.
  void Unpack(TCR& record) const;
  // Ticket := the record's ticket as Unpack gives it but without entries and
  // attachments and, unless With_Summary, with the empty summary, reusing
  // Ticket's storage; First and Last := the stamps of its first and last
  // history items (TIMESTAMP_8601, views into the bytes). What a selection
  // needs of a ticket before it knows whether the ticket passes.
  void Unpack_Listed(Ticket& ticket, bool with_summary, std::string_view& first,
                     std::string_view& last) const;
  // Ticket := as Unpack_Listed gives it; Row := what a listing row keeps of
  // the rest besides the texts it reads from the bytes (Read_Texts). What a
  // selection needs of a ticket that passes.
  void Unpack_Row(Ticket& ticket, bool with_summary, Row_Fields& row) const;
  // Fields := the record's index fields, reusing Fields' storage.
  void Read_Index_Fields(Index_Fields& fields) const;
  // Asks the processor for the bytes that Unpack_Listed reads (the start,
  // and what follows the summary), for a visit that reaches this record a
  // few records later, without reading them. Changes nothing.
  void Prefetch() const {
    const char* bytes = bytes_.data();
    __builtin_prefetch(bytes);
    const std::size_t tail = std::min<std::size_t>(size_ - tail_, 512);
    for (std::size_t at = 0; at < tail; at += 64) __builtin_prefetch(bytes + tail_ + at);
  }

 private:
  Shared_Bytes bytes_;
  std::uint32_t tail_ = 0;  // where the status byte is, after the summary
  // The bytes' length, also kept here (in what would be padding) so that a
  // prefetch does not wait for the bytes to learn how many to ask for.
  std::uint32_t size_ = 0;
};

// Calls Visit with Record(it) for every it from First up to Last, in order,
// prefetching ahead: the record objects (whose addresses Record gives
// without reading them) twice as far as the bytes that Prefetch names, which
// it finds in the objects. A visit reads a few hundred bytes of each record,
// far apart in memory, and would otherwise wait on every object and then on
// its bytes.
template <typename It, typename Record, typename Visit>
void Visit_Prefetching(It first, It last, const Record& record, const Visit& visit) {
  constexpr int k_ahead = 6;
  It objects = first;
  It bytes = first;
  for (int i = 0; i < 2 * k_ahead && objects != last; ++i, ++objects) {
    __builtin_prefetch(&record(objects));
  }
  for (int i = 0; i < k_ahead && bytes != last; ++i, ++bytes) record(bytes).Prefetch();
  for (It it = first; it != last; ++it) {
    if (objects != last) {
      __builtin_prefetch(&record(objects));
      ++objects;
    }
    if (bytes != last) {
      record(bytes).Prefetch();
      ++bytes;
    }
    visit(record(it));
  }
}

// Packed records by ticket number, ascending in the numbers' byte order.
// Map nodes never move, so the address of a held record stays valid until
// it leaves the map.
using Packed_Maps = std::map<TNS, Packed_Record>;

}  // namespace tw::search_cache
