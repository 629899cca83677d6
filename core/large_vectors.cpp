#include "core/large_vectors.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tw::large_vectors {

void Prefer_Huge_Pages(const void* data, std::size_t bytes) {
  constexpr std::size_t k_page = 4096;
  if (data == nullptr || bytes < (std::size_t{4} << 20)) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + k_page - 1) & ~std::uintptr_t{k_page - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{k_page - 1};
  if (last <= first) return;
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace tw::large_vectors
