// Cutting a long piece of work (items 0 .. Count - 1) into slices that run
// on threads of their own: how many slices are worth it, where each slice
// begins, and running them all (on the process's worker threads). No
// state; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/thread_pool.hpp"

namespace tw::work_slices {

// Slices for Count items with at least Per_Slice items in each: at most the
// processors and at most sixteen; 0 for no items, 1 for few.
inline std::size_t Slice_Count(std::size_t count, std::size_t per_slice) {
  const std::size_t processors = thread_pool::Processors();
  const std::size_t wanted = (count + per_slice - 1) / std::max<std::size_t>(per_slice, 1);
  return std::min({wanted, processors, std::size_t{16}});
}

// The first item of Slice when Count items are cut into Slices slices (the
// end of slice S is the first item of slice S + 1).
inline std::size_t Slice_Begin(std::size_t count, std::size_t slices, std::size_t slice) {
  return count * slice / slices;
}

// Runs Work(0) .. Work(Slices - 1) at the same time, on the calling thread
// and the process's worker threads (core/thread_pool.hpp), and returns when
// all have ended. Work must not throw.
template <typename Work>
void Run(std::size_t slices, const Work& work) {
  thread_pool::Run(slices, [&work](std::size_t slice) { work(slice); });
}

}  // namespace tw::work_slices
