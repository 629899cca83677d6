#include "core/large_vectors.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tw::large_vectors {

void Prefer_Huge_Pages(const void* data, std::size_t bytes, bool populate) {
  constexpr std::size_t k_page = 4096;
  if (data == nullptr || bytes < (std::size_t{4} << 20)) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + k_page - 1) & ~std::uintptr_t{k_page - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{k_page - 1};
  if (last <= first) return;
  void* const start = reinterpret_cast<void*>(first);
#ifdef MADV_HUGEPAGE
  ::madvise(start, last - first, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // Linux 5.14 and later; older kernels refuse it and the pages come with
  // the first writes.
  if (populate) ::madvise(start, last - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace tw::large_vectors
