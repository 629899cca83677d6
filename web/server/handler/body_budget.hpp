// The memory that the bodies of admitted requests may hold together. A
// request whose body the server is about to read takes its share first (the
// declared length, or the upload limit for a chunked body, whose length is
// known only at its end) and gives it back when its answer is made; a share
// that does not fit beside those held waits for them, so that many large
// uploads at once queue up instead of growing the server's memory. A share
// larger than the whole budget is taken as the whole budget, alone.
//
// Any thread; one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tw::body_budget {

class Body_Budget {
 public:
  explicit Body_Budget(std::uint64_t most = 0) : most_(most) {}
  Body_Budget(const Body_Budget&) = delete;
  Body_Budget& operator=(const Body_Budget&) = delete;

  // The budget; taken shares stay as they are.
  void Set_Most(std::uint64_t most);
  // Takes Bytes once they fit, waiting at most Wait and no longer than
  // Keep_Waiting says (asked every 100 ms); the share taken (0 when it did
  // not fit in time), which Give_Back returns.
  std::uint64_t Take(std::uint64_t bytes, std::chrono::milliseconds wait,
                     const std::function<bool()>& keep_waiting);
  void Give_Back(std::uint64_t share);
  std::uint64_t Held() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t most_;
  std::uint64_t held_ = 0;
};

}  // namespace tw::body_budget
