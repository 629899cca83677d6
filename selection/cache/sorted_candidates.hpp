// The candidates of the last few narrowed visits of one cache, sorted by
// number, under the change stamp of the records they name. The polls of a
// list page narrow by the same key again and again, and sorting reads each
// candidate's number from its record, a block of its own. A stamp names one
// state of one cache's records (Cache_T::Change_Stamp): while it holds, the
// records stay where they are with the numbers they have, so the same
// candidates in the same order sort to the same records.
//
// Bounded: a few entries of at most Most_Candidates each, the oldest
// replaced first. A monitor: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "selection/cache/packed_record.hpp"

namespace tw::search_cache {

class Sorted_Candidates {
 public:
  using Records = std::vector<const Packed_Record*>;
  static constexpr std::size_t Most_Candidates = 16384;

  // Candidates, named under Stamp, := Sort(Candidates) as it gave them
  // before for the same candidates in the same order under Stamp, else as
  // it gives them now (then kept, unless there are none or too many).
  template <typename Sort>
  void Sorted(std::uint64_t stamp, Records& candidates, const Sort& sort) {
    if (candidates.empty() || candidates.size() > Most_Candidates) {
      sort(candidates);
      return;
    }
    if (find(stamp, candidates)) return;
    Records unsorted = candidates;
    sort(candidates);
    keep(stamp, std::move(unsorted), candidates);
  }

 private:
  // An entry not yet used holds no candidates, which are never looked for.
  struct Entry {
    std::uint64_t Stamp = 0;
    Records Unsorted;
    Records Sorted;
  };
  static constexpr std::size_t k_entries = 4;

  bool find(std::uint64_t stamp, Records& candidates) const;
  void keep(std::uint64_t stamp, Records unsorted, const Records& sorted);

  mutable std::mutex mutex_;
  std::array<Entry, k_entries> entries_;
  std::size_t next_ = 0;
};

}  // namespace tw::search_cache
