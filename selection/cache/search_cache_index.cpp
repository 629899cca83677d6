/*
 * Keeps, for each lower-cased tag and each status, the set of record addresses that hold it, and
 * counts the records whose first or last stamp has no date. Adding and removing both read the
 * fields from the record's packed bytes, so the two calls undo each other only while those bytes
 * are unchanged. Lookups hand out pointers into these sets or into the record map itself, which
 * stay good only until the next change.
 */
#include "selection/cache/search_cache_index.hpp"

#include <algorithm>
#include <functional>

#include "core/misc.hpp"

namespace tw::search_cache {

namespace {

bool undated(const Index_Fields& fields) {
  return !Stamp_Holds_Date(fields.FIRST_STAMP) || !Stamp_Holds_Date(fields.LAST_STAMP);
}

// Whether a tag before the one at Index of Fields' tags is the same in lower
// case (as OLS compare).
bool holds_earlier(const Index_Fields& fields, std::size_t index, std::string_view lowered) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::string_view other = fields.TAGS[i];
    if (other.size() == lowered.size() && misc::To_Lower(other) == lowered) return true;
  }
  return false;
}

// std::less orders addresses of unrelated objects consistently, which the built-in < does not
// promise.
constexpr std::less<const Packed_Record*> by_address;

std::size_t status_index(Status status) { return static_cast<std::size_t>(status); }

}  // namespace

void Record_Set::Add(const Packed_Record* record) {
  if (sorted_) {
    // Once sorted (after a removal), it stays sorted: a change adds one
    // record at a time.
    items_.insert(std::lower_bound(items_.begin(), items_.end(), record, by_address), record);
  } else {
    items_.push_back(record);
  }
}

// The first removal sorts once; later ones find their place by binary search. An address that is
// not held is ignored.
void Record_Set::Remove(const Packed_Record* record) {
  if (!sorted_) {
    std::sort(items_.begin(), items_.end(), by_address);
    sorted_ = true;
  }
  const auto it = std::lower_bound(items_.begin(), items_.end(), record, by_address);
  if (it != items_.end() && *it == record) items_.erase(it);
}

// Sorts copies, since the two sets may hold the same records in different orders and readers may
// be using them.
bool Record_Set::Same_As(const Record_Set& other) const {
  std::vector<const Packed_Record*> mine = items_;
  std::vector<const Packed_Record*> theirs = other.items_;
  std::sort(mine.begin(), mine.end(), by_address);
  std::sort(theirs.begin(), theirs.end(), by_address);
  return mine == theirs;
}

bool Stamp_Holds_Date(std::string_view stamp) {
  if (stamp.size() < 10) return false;
  OLS date;
  Assign_OLS(date, stamp.substr(0, 10));
  return !date.empty();
}

void Record_Index::Add(const Packed_Record& record) {
  record.Read_Index_Fields(fields_);
  for (std::size_t i = 0; i < fields_.TAGS.size(); ++i) {
    const std::string lowered = misc::To_Lower(fields_.TAGS[i]);
    Record_Set& tagged = tags_[lowered];
    // With tags "Net" and "net", the second finds the first and is skipped, so the set, which does
    // not check for duplicates, gets the address once.
    if (holds_earlier(fields_, i, lowered)) continue;  // named once
    tagged.Add(&record);
  }
  statuses_[status_index(fields_.STATUS)].Add(&record);
  if (undated(fields_)) ++undated_;
}

void Record_Index::Remove(const Packed_Record& record) {
  record.Read_Index_Fields(fields_);
  for (const std::string_view tag : fields_.TAGS) {
    const auto it = tags_.find(misc::To_Lower(tag));
    // A repeated tag may find its set already erased by the first one.
    if (it == tags_.end()) continue;
    it->second.Remove(&record);
    // Keeping no empty sets lets Same_As compare the number of tags with a freshly built index.
    if (it->second.empty()) tags_.erase(it);
  }
  statuses_[status_index(fields_.STATUS)].Remove(&record);
  if (undated(fields_)) --undated_;
}

void Record_Index::Clear() {
  tags_.clear();
  // A new set is also unsorted again, so the next load appends cheaply.
  for (Record_Set& records : statuses_) records = Record_Set();
  undated_ = 0;
}

bool Record_Index::Same_As(const Record_Index& other) const {
  if (undated_ != other.undated_ || tags_.size() != other.tags_.size()) return false;
  // Equal sizes, checked above, keep b within its map.
  for (auto a = tags_.begin(), b = other.tags_.begin(); a != tags_.end(); ++a, ++b) {
    if (a->first != b->first || !a->second.Same_As(b->second)) return false;
  }
  for (std::size_t s = 0; s < statuses_.size(); ++s) {
    if (!statuses_[s].Same_As(other.statuses_[s])) return false;
  }
  return true;
}

// Upper-cases before the lookup: "ab12" seeks "AB12", while "ab-1", or a letter already
// upper-case, gives null.
const Packed_Record* Record_Index::Numbered(std::string_view lowered) const {
  if (lowered.empty()) return nullptr;
  std::string number(lowered);
  for (char& c : number) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c < '0' || c > '9') {
      return nullptr;  // no ticket number holds it
    }
  }
  const auto it = records_.find(To_TNS(number));
  return it == records_.end() ? nullptr : &it->second;
}

const Record_Set* Record_Index::Tagged(std::string_view lowered) const {
  const auto it = tags_.find(lowered);
  return it == tags_.end() ? nullptr : &it->second;
}

const Record_Set& Record_Index::With_Status(Status status) const {
  return statuses_[status_index(status)];
}

}  // namespace tw::search_cache
