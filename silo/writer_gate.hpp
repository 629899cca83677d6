// The per-process side of the exclusive silo lock: the writers of one
// process take turns here, first come first served, before they ask the
// silo's lock state. Without it, threads of a busy server that want the
// exclusive lock at once would each register in the lock state and retry
// after 0.2 to 0.6 s; with it, only one of them is ever in the lock state and
// the next is woken as soon as the holder gives the lock back. Between
// processes the lock state decides as before.
//
// A holder is named by its context's Lock_ID. One gate serves every silo of
// the process (a process works on one silo at a time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace tw::inner_lock {

class Writer_Gate {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits for the turn of Holder (a non-empty Lock_ID) until Deadline,
  // calling Warn once (without the gate's mutex) when Warn_At passes first.
  // Returns true holding the gate, false when the deadline passed first (the
  // request is then withdrawn).
  bool Enter(const std::string& holder, Clock::time_point warn_at,
             const std::function<void()>& warn, Clock::time_point deadline);
  // Gives the gate back when Holder holds it; nothing otherwise.
  void Leave(const std::string& holder);

  // Who holds the gate (empty: nobody) and how many wait (for tests).
  std::string Holder() const;
  int Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::string holder_;
  std::uint64_t next_ticket_ = 0;
  std::list<std::uint64_t> queue_;  // waiting tickets, oldest first
};

// The gate of this process.
Writer_Gate& The_Writer_Gate();

}  // namespace tw::inner_lock
