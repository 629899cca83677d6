// The search cache's indexes over the records it holds: for each tag, as a
// search compares it (lower case), and for each status, the records that
// hold it; the record of a number is the cache's map itself. Also the count
// of records that a selection cannot consider without a failure (a first or
// last history stamp that holds no date), so that a visit that leaves
// records out knows when it must not.
//
// Cache_T keeps the index in step with its map: Add once a record is in its
// place, Remove before it changes or leaves, Clear with the map; both read
// the record's fields from its packed bytes. Records are named by their
// address, which stays while the map holds them. No lock of its own: the
// cache's monitor guards it (readers share it).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ticket_types.hpp"
#include "selection/cache/packed_record.hpp"

namespace tw::search_cache {

// Records, each once, in no particular order: a vector of addresses that
// loads append to, sorted by the first removal and kept sorted from then on
// (a change adds or removes one record at a time).
class Record_Set {
 public:
  void Add(const Packed_Record* record);
  void Remove(const Packed_Record* record);
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::vector<const Packed_Record*>::const_iterator begin() const { return items_.begin(); }
  std::vector<const Packed_Record*>::const_iterator end() const { return items_.end(); }
  // Whether both hold the same records.
  bool Same_As(const Record_Set& other) const;

 private:
  std::vector<const Packed_Record*> items_;
  bool sorted_ = false;
};

class Record_Index {
 public:
  explicit Record_Index(const Packed_Maps& records) : records_(records) {}
  Record_Index(const Record_Index&) = delete;
  Record_Index& operator=(const Record_Index&) = delete;

  void Add(const Packed_Record& record);
  // Record must be as it was added.
  void Remove(const Packed_Record& record);
  void Clear();

  // The number of records the map holds.
  std::size_t Size() const { return records_.size(); }
  // The record whose number, lower-cased, is Lowered; null when none.
  const Packed_Record* Numbered(std::string_view lowered) const;
  // The records with a tag that, lower-cased, is Lowered; null when none.
  const Record_Set* Tagged(std::string_view lowered) const;
  const Record_Set& With_Status(Status status) const;
  // The records whose first or last history stamp holds no date.
  std::size_t Undated() const { return undated_; }
  // Whether both hold the same records under the same tags and statuses,
  // and the same count of undated ones.
  bool Same_As(const Record_Index& other) const;

 private:
  const Packed_Maps& records_;
  Index_Fields fields_;  // reused by Add and Remove
  std::map<std::string, Record_Set, std::less<>> tags_;
  std::array<Record_Set, Status_Count> statuses_;
  std::size_t undated_ = 0;
};

// Whether a history stamp holds a date as a selection derives one: its
// first ten characters, of which at least one is kept in a one-line text.
bool Stamp_Holds_Date(std::string_view stamp);

}  // namespace tw::search_cache
