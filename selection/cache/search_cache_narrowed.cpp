// The changes of the search cache's records, which keep its indexes in step,
// and the visit of the records that the indexes name.
#include <algorithm>

#include "core/errors.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::search_cache {

void Cache_T::put_record(const TNS& number, TCR&& record) {
  auto it = map_.find(number);
  if (it == map_.end()) {
    it = map_.emplace(number, std::move(record)).first;
  } else {
    index_.Remove(it->second);
    it->second = std::move(record);
  }
  index_.Add(it->second);
}

TCR_Maps::iterator Cache_T::erase_record(TCR_Maps::iterator it) {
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

bool Cache_T::Visit_Narrowed(Context_Base_R& ctx, bool check_stamp, const Narrower& narrow,
                             std::size_t most, const Record_Visitor& visit, std::size_t& total) {
  std::vector<const TCR*> candidates;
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
    for (const auto& entry : map_) visit(entry.second);
    return true;
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const TCR* a, const TCR* b) { return a->T.NUMBER < b->T.NUMBER; });
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const TCR* record : candidates) visit(*record);
  return true;
}

}  // namespace tw::search_cache
