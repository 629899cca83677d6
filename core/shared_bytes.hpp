// Bytes that never change once made, shared by everyone who holds them: the
// last holder to let go frees them. Copies are cheap (a count goes up), so a
// reader can keep bytes beyond the lock under which it found them. The count
// and the length sit in front of the bytes, in their one allocation, so a
// holder is one pointer. Equality compares the bytes. A const object may be
// used from any thread.
//
// A value made from the bytes alone may be kept with them (Keep), for every
// holder to find without a lock (Kept); it is freed with the bytes, so it
// never outlives what it was made from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tw {

class Shared_Bytes {
 public:
  Shared_Bytes() = default;
  // A copy of Bytes (at most 4294967295 of them).
  explicit Shared_Bytes(std::string_view bytes);
  Shared_Bytes(const Shared_Bytes& other) noexcept : block_(other.block_) { hold(); }
  Shared_Bytes(Shared_Bytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  Shared_Bytes& operator=(const Shared_Bytes& other) noexcept {
    Shared_Bytes copy(other);
    swap(copy);
    return *this;
  }
  Shared_Bytes& operator=(Shared_Bytes&& other) noexcept {
    Shared_Bytes taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Shared_Bytes() { release(); }

  const char* data() const {
    return block_ ? reinterpret_cast<const char*>(block_) + sizeof(Block) : nullptr;
  }
  std::size_t size() const { return block_ ? block_->Size : 0; }
  bool empty() const { return size() == 0; }
  operator std::string_view() const { return {data(), size()}; }
  void clear() { Shared_Bytes().swap(*this); }
  void swap(Shared_Bytes& other) noexcept {
    Block* b = block_;
    block_ = other.block_;
    other.block_ = b;
  }
  bool operator==(const Shared_Bytes& other) const {
    return std::string_view(*this) == std::string_view(other);
  }

  // Asks the processor for the line that holds the bytes' length and kept
  // value, for a reader that will soon need them.
  void Prefetch() const {
    if (block_) __builtin_prefetch(block_);
  }

  // What may be kept with bytes: whatever its maker derives from them.
  class Derived {
   public:
    virtual ~Derived() = default;
  };
  // The value kept with the bytes, or nullptr (always for empty bytes).
  const Derived* Kept() const {
    return block_ ? block_->Kept.load(std::memory_order_acquire) : nullptr;
  }
  // Keeps Value with the bytes unless a value is kept already (then Value
  // is dropped) and returns the value kept; nullptr for empty bytes.
  const Derived* Keep(std::unique_ptr<const Derived> value) const;

 private:
  struct Block {
    std::atomic<std::uint32_t> Holders;
    std::uint32_t Size;
    std::atomic<const Derived*> Kept;
  };
  void hold() const {
    if (block_) block_->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Block* block_ = nullptr;
};

}  // namespace tw
