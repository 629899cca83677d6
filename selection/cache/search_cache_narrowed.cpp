// The changes of the search cache's records, which keep its indexes in step,
// and the visit of the records that the indexes name.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/cache/visit_parts.hpp"

namespace tw::search_cache {

void Cache_T::put_record(const TNS& number, const TCR& record) {
  Packed_Record packed(record);
  auto it = map_.find(number);
  if (it == map_.end()) {
    it = map_.emplace(number, std::move(packed)).first;
  } else {
    index_.Remove(it->second);
    it->second = std::move(packed);
  }
  index_.Add(it->second);
}

Packed_Maps::iterator Cache_T::erase_record(Packed_Maps::iterator it) {
  index_.Remove(it->second);
  return map_.erase(it);
}

void Cache_T::erase_record(const TNS& number) {
  const auto it = map_.find(number);
  if (it != map_.end()) erase_record(it);
}

void Cache_T::clear_records() {
  map_.clear();
  index_.Clear();
}

bool Cache_T::Indexes_In_Step() const {
  std::shared_lock lock(mutex_);
  Record_Index anew(map_);
  for (const auto& entry : map_) anew.Add(entry.second);
  return anew.Same_As(index_);
}

namespace {

const Packed_Record& held(Packed_Maps::const_iterator it) { return it->second; }

// Candidates in ascending number order, each once. Every number is read once
// into a key that holds its first sixteen bytes, so that the sort compares
// keys side by side instead of reaching into the records' bytes at every
// comparison; numbers never hold a zero byte, so the padded keys compare as
// the numbers do, and only keys alike in all sixteen compare the numbers.
void sort_by_number(std::vector<const Packed_Record*>& candidates) {
  struct Keyed {
    std::array<char, 16> head;
    std::string_view number;
    const Packed_Record* record;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(candidates.size());
  Visit_Prefetching(
      candidates.begin(), candidates.end(),
      [](std::vector<const Packed_Record*>::const_iterator it) -> const Packed_Record& {
        return **it;
      },
      [&](const Packed_Record& record) {
        Keyed& k = keyed.emplace_back(Keyed{{}, record.Number(), &record});
        k.number.copy(k.head.data(), k.head.size());
      });
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    const int head = std::memcmp(a.head.data(), b.head.data(), a.head.size());
    if (head != 0) return head < 0;
    return a.number < b.number;
  });
  candidates.clear();
  for (const Keyed& k : keyed) {
    if (candidates.empty() || candidates.back() != k.record) candidates.push_back(k.record);
  }
}

}  // namespace

void Cache_T::visit_all(const Record_Visitor& visit) const {
  TCR record;  // reused: each record is decoded into it
  Visit_Prefetching(map_.begin(), map_.end(), held, [&](const Packed_Record& packed) {
    packed.Unpack(record);
    visit(record);
  });
}

void Cache_T::visit_all_packed(const Packed_Visitor& visit) const {
  Visit_Prefetching(map_.begin(), map_.end(), held, visit);
}

bool Cache_T::Visit_Narrowed(Context_Base_R& ctx, bool check_stamp, const Narrower& narrow,
                             std::size_t most, const Packed_Visitor& visit, std::size_t& total,
                             Stream_Sink* sink, std::size_t per_worker) {
  std::vector<const Packed_Record*> candidates;
  {
    std::shared_lock lock(mutex_);
    if (state_ != Cache_State::RUNNING || needs_load(-1)) return false;
    if (!narrow(index_, candidates) || candidates.size() > most) return false;
  }
  prepare_visit(ctx, check_stamp);
  std::shared_lock lock(mutex_);
  if (state_ != Cache_State::RUNNING) {
    throw Program_Error("Called Iterate_Light without enabled cache (ERR294)");
  }
  total = map_.size();
  candidates.clear();
  if (!narrow(index_, candidates)) {
    visit_all_packed(visit);
    return true;
  }
  sorted_candidates_.Sorted(change_stamp_, candidates, sort_by_number);
  using Candidate = std::vector<const Packed_Record*>::const_iterator;
  const auto record = [](Candidate it) -> const Packed_Record& { return **it; };
  const std::size_t parts = sink ? Part_Count(candidates.size(), per_worker) : 1;
  if (parts < 2) {
    Visit_Prefetching(candidates.cbegin(), candidates.cend(), record, visit);
    return true;
  }
  const std::size_t count = candidates.size();
  std::vector<Candidate> starts;
  for (std::size_t p = 0; p <= parts; ++p) {
    starts.push_back(candidates.cbegin() +
                     static_cast<std::ptrdiff_t>(Part_Begin(count, parts, p)));
  }
  Visit_Parts(*sink, starts, count, record);
  return true;
}

}  // namespace tw::search_cache
