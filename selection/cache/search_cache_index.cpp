#include "selection/cache/search_cache_index.hpp"

#include "core/misc.hpp"

namespace tw::search_cache {

namespace {

bool undated(const TCR& record) {
  return !Stamp_Holds_Date(record.H_FIRST.TIMESTAMP_8601) ||
         !Stamp_Holds_Date(record.H_LAST.TIMESTAMP_8601);
}

std::size_t status_index(Status status) { return static_cast<std::size_t>(status); }

}  // namespace

bool Stamp_Holds_Date(std::string_view stamp) {
  if (stamp.size() < 10) return false;
  OLS date;
  Assign_OLS(date, stamp.substr(0, 10));
  return !date.empty();
}

void Record_Index::Add(const TCR& record) {
  for (const OLS& tag : record.T.TAGS) tags_[misc::To_Lower(tag.str())].insert(&record);
  statuses_[status_index(record.T.STATUS)].insert(&record);
  if (undated(record)) ++undated_;
}

void Record_Index::Remove(const TCR& record) {
  for (const OLS& tag : record.T.TAGS) {
    const auto it = tags_.find(misc::To_Lower(tag.str()));
    if (it == tags_.end()) continue;
    it->second.erase(&record);
    if (it->second.empty()) tags_.erase(it);
  }
  statuses_[status_index(record.T.STATUS)].erase(&record);
  if (undated(record)) --undated_;
}

void Record_Index::Clear() {
  tags_.clear();
  for (Record_Set& records : statuses_) records.clear();
  undated_ = 0;
}

bool Record_Index::Same_As(const Record_Index& other) const {
  return tags_ == other.tags_ && statuses_ == other.statuses_ && undated_ == other.undated_;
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
