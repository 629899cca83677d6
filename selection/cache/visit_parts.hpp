// The search cache's visit of records in parts on the process's worker
// threads (Cache_T::Visit_In_Parallel, Cache_T::Visit_Narrowed), for its own
// files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "core/thread_pool.hpp"
#include "selection/cache/packed_record.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::search_cache {

// How many parts Count records make at Per_Worker (at least 1) each: at
// most one per processor (at least two) and sixteen; at least one.
inline std::size_t Part_Count(std::size_t count, std::size_t per_worker) {
  const std::size_t processors = std::max<std::size_t>(2, thread_pool::Processors());
  return std::max<std::size_t>(
      1, std::min({count / std::max<std::size_t>(per_worker, 1), processors, std::size_t{16}}));
}

// The first of Count records that part P of Parts holds when they are cut
// evenly (P = Parts gives Count).
inline std::size_t Part_Begin(std::size_t count, std::size_t parts, std::size_t p) {
  return count * p / parts;
}

// Hands Sink the records of Starts.size() - 1 consecutive runs of about
// Count records in all, cut about evenly: run P from Starts[P] up to
// Starts[P + 1] as part P of worker P, Record(it) being the record at It.
// Begin on the calling thread, the rest on worker threads. Once every run
// has ended, the failure of the lowest run that failed passes on.
template <typename It, typename Record>
void Visit_Parts(Stream_Sink& sink, const std::vector<It>& starts, std::size_t count,
                 const Record& record) {
  const std::size_t parts = starts.size() - 1;
  sink.Begin(parts, parts);
  std::vector<std::exception_ptr> failures(parts);
  thread_pool::Run(parts, [&](std::size_t p) {
    try {
      sink.Part_Start(p, p, Part_Begin(count, parts, p + 1) - Part_Begin(count, parts, p));
      TCR scratch;  // the worker's, reused
      Visit_Prefetching(starts[p], starts[p + 1], record,
                        [&](const Packed_Record& packed) { sink.Take_Packed(p, packed, scratch); });
      sink.Part_Done(p, p);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace tw::search_cache
