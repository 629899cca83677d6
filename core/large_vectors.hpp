// Room for large vectors that are filled once, right after they are made
// (the rows of a listing of a whole silo, say). On Linux a fresh allocation
// of tens of megabytes is faulted in one 4 KiB page at a time as it is first
// written, which can cost more than filling it; asking for huge pages there
// cuts the faults by a factor of 512. A hint only: where the kernel does not
// take it, nothing changes. No state; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace tw::large_vectors {

// Asks that the whole pages inside [Data, Data + Bytes) be backed by huge
// pages when first touched and, with Populate, that they be made at once
// (in one call, instead of one fault at a time). Nothing for less than 4 MiB.
void Prefer_Huge_Pages(const void* data, std::size_t bytes, bool populate = false);

// V.reserve(Count), with the new room not touched yet marked as above.
template <typename T>
void Reserve(std::vector<T>& v, std::size_t count) {
  if (count <= v.capacity()) return;
  v.reserve(count);
  Prefer_Huge_Pages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

// V.resize(Count) for a vector about to be filled whole: its new room is
// marked and made at once before the elements are made in it.
template <typename T>
void Resize_To_Fill(std::vector<T>& v, std::size_t count) {
  if (count > v.capacity()) {
    v.reserve(count);
    Prefer_Huge_Pages(v.data() + v.size(), (count - v.size()) * sizeof(T), true);
  }
  v.resize(count);
}

}  // namespace tw::large_vectors
