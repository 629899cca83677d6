/*
 * Keeps sorted candidate lists in a ring of four entries under one mutex. A hit needs the same
 * stamp and an equal unsorted list, order included; the fifth keep overwrites the first entry.
 */
#include "selection/cache/sorted_candidates.hpp"

namespace tw::search_cache {

bool Sorted_Candidates::find(std::uint64_t stamp, Records& candidates) const {
  const std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.Stamp == stamp && entry.Unsorted == candidates) {
      candidates = entry.Sorted;
      return true;
    }
  }
  return false;
}

void Sorted_Candidates::keep(std::uint64_t stamp, Records unsorted, const Records& sorted) {
  const std::lock_guard lock(mutex_);
  Entry& entry = entries_[next_];
  next_ = (next_ + 1) % k_entries;
  entry.Stamp = stamp;
  entry.Unsorted = std::move(unsorted);
  entry.Sorted = sorted;
}

}  // namespace tw::search_cache
