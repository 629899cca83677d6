// A budget of bytes that holders share: the memory that the bodies of a
// server's admitted requests, or its streamed answers, may hold together. A
// holder takes its share before it holds the bytes and gives it back when
// it is done; a share that does not fit beside those held waits for them
// (Take) or is refused at once (Try_Take), so that many large holders at
// once queue up or are turned away instead of growing the server's memory.
// A share larger than the whole budget is taken as the whole budget, alone.
//
// Any thread; one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tw::byte_budget {

class Byte_Budget {
 public:
  explicit Byte_Budget(std::uint64_t most = 0) : most_(most) {}
  Byte_Budget(const Byte_Budget&) = delete;
  Byte_Budget& operator=(const Byte_Budget&) = delete;

  // The budget; taken shares stay as they are.
  void Set_Most(std::uint64_t most);
  // Takes Bytes once they fit, waiting at most Wait and no longer than
  // Keep_Waiting says (asked every 100 ms); the share taken (0 when it did
  // not fit in time), which Give_Back returns.
  std::uint64_t Take(std::uint64_t bytes, std::chrono::milliseconds wait,
                     const std::function<bool()>& keep_waiting);
  // Takes Bytes when they fit now: the share (0 when they do not).
  std::uint64_t Try_Take(std::uint64_t bytes);
  void Give_Back(std::uint64_t share);
  std::uint64_t Held() const;
  std::uint64_t Most() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t most_;
  std::uint64_t held_ = 0;
};

}  // namespace tw::byte_budget
