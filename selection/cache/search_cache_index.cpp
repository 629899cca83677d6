#include "selection/cache/search_cache_index.hpp"

#include <algorithm>
#include <functional>

#include "core/misc.hpp"

namespace tw::search_cache {

namespace {

bool undated(const TCR& record) {
  return !Stamp_Holds_Date(record.H_FIRST.TIMESTAMP_8601) ||
         !Stamp_Holds_Date(record.H_LAST.TIMESTAMP_8601);
}

// Whether a tag before Tag in Record's tags is the same in lower case.
bool holds_earlier(const TCR& record, const OLS& tag) {
  for (const OLS& other : record.T.TAGS) {
    if (&other == &tag) return false;
    if (other == tag) return true;
  }
  return false;
}

constexpr std::less<const TCR*> by_address;

std::size_t status_index(Status status) { return static_cast<std::size_t>(status); }

}  // namespace

void Record_Set::Add(const TCR* record) {
  if (sorted_) {
    // Once sorted (after a removal), it stays sorted: a change adds one
    // record at a time.
    items_.insert(std::lower_bound(items_.begin(), items_.end(), record, by_address), record);
  } else {
    items_.push_back(record);
  }
}

void Record_Set::Remove(const TCR* record) {
  if (!sorted_) {
    std::sort(items_.begin(), items_.end(), by_address);
    sorted_ = true;
  }
  const auto it = std::lower_bound(items_.begin(), items_.end(), record, by_address);
  if (it != items_.end() && *it == record) items_.erase(it);
}

bool Record_Set::Same_As(const Record_Set& other) const {
  std::vector<const TCR*> mine = items_;
  std::vector<const TCR*> theirs = other.items_;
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

void Record_Index::Add(const TCR& record) {
  for (const OLS& tag : record.T.TAGS) {
    Record_Set& tagged = tags_[misc::To_Lower(tag.str())];
    if (holds_earlier(record, tag)) continue;  // named once
    tagged.Add(&record);
  }
  statuses_[status_index(record.T.STATUS)].Add(&record);
  if (undated(record)) ++undated_;
}

void Record_Index::Remove(const TCR& record) {
  for (const OLS& tag : record.T.TAGS) {
    const auto it = tags_.find(misc::To_Lower(tag.str()));
    if (it == tags_.end()) continue;
    it->second.Remove(&record);
    if (it->second.empty()) tags_.erase(it);
  }
  statuses_[status_index(record.T.STATUS)].Remove(&record);
  if (undated(record)) --undated_;
}

void Record_Index::Clear() {
  tags_.clear();
  for (Record_Set& records : statuses_) records = Record_Set();
  undated_ = 0;
}

bool Record_Index::Same_As(const Record_Index& other) const {
  if (undated_ != other.undated_ || tags_.size() != other.tags_.size()) return false;
  for (auto a = tags_.begin(), b = other.tags_.begin(); a != tags_.end(); ++a, ++b) {
    if (a->first != b->first || !a->second.Same_As(b->second)) return false;
  }
  for (std::size_t s = 0; s < statuses_.size(); ++s) {
    if (!statuses_[s].Same_As(other.statuses_[s])) return false;
  }
  return true;
}

const TCR* Record_Index::Numbered(std::string_view lowered) const {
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
