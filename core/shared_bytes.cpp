/*
 * Manages the one allocation behind each holder: a Block header, then the bytes, freed together by
 * the last release.
 */
#include "core/shared_bytes.hpp"

#include <cstring>
#include <new>

#include "core/errors.hpp"

namespace tw {

Shared_Bytes::Shared_Bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > 0xFFFFFFFFu) throw Range_Error("Shared bytes longer than 4294967295 bytes");
  void* memory = ::operator new(sizeof(Block) + bytes.size());
  block_ = new (memory) Block{{1}, static_cast<std::uint32_t>(bytes.size()), {nullptr}};
  std::memcpy(static_cast<char*>(memory) + sizeof(Block), bytes.data(), bytes.size());
}

void Shared_Bytes::release() noexcept {
  if (!block_) return;
  // fetch_sub returns the count before the decrement, so 1 means no other holder is left.
  if (block_->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete block_->Kept.load(std::memory_order_acquire);
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

const Shared_Bytes::Derived* Shared_Bytes::Keep(std::unique_ptr<const Derived> value) const {
  if (!block_) return nullptr;
  const Derived* expected = nullptr;
  // On a lost race the exchange writes the winner's pointer into expected, and value frees the
  // loser on return.
  if (block_->Kept.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel)) {
    return value.release();
  }
  return expected;
}

}  // namespace tw
