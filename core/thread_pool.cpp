#include "core/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::thread_pool {

namespace {

// One Run's calls: taken by number, each by one thread.
struct Batch {
  const std::function<void(std::size_t)>* Work = nullptr;
  std::function<void(std::size_t)> Owned;  // a started batch's work
  std::size_t Count = 0;
  std::atomic<std::size_t> Next{0};
  std::atomic<std::size_t> Finished{0};
  std::mutex Mutex;
  std::condition_variable All_Done;

  // Makes calls until none is left to take.
  void Take_Calls() {
    for (;;) {
      const std::size_t n = Next.fetch_add(1);
      if (n >= Count) return;
      (*Work)(n);
      if (Finished.fetch_add(1) + 1 == Count) {
        std::lock_guard lock(Mutex);
        All_Done.notify_all();
      }
    }
  }
};

class Pool {
 public:
  void Run(std::size_t count, const std::function<void(std::size_t)>& work) {
    auto batch = std::make_shared<Batch>();
    batch->Work = &work;
    batch->Count = count;
    offer(batch, true);
    finish(batch, true);
  }

  // Batch offered to pool threads only; Finish later.
  void Start(const std::shared_ptr<Batch>& batch) { offer(batch, false); }
  // Makes the calls left of Batch on this thread and waits for the others.
  void finish(const std::shared_ptr<Batch>& batch, bool counted) {
    if (!counted) {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    batch->Take_Calls();
    {
      std::lock_guard lock(mutex_);
      --running_;
      std::erase(waiting_, batch);
    }
    std::unique_lock lock(batch->Mutex);
    batch->All_Done.wait(lock, [&] { return batch->Finished.load() == batch->Count; });
  }

 private:
  // Puts Batch before the pool threads; the caller counts among the threads
  // making calls when it takes calls itself (Caller_Takes).
  void offer(const std::shared_ptr<Batch>& batch, bool caller_takes) {
    std::size_t waking = 0;
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(batch);
      if (caller_takes) ++running_;
      // As many threads as the batch can use and the processors can run
      // beside those making calls already: a thread woken for nothing only
      // goes back to sleep, and one woken while every processor is busy
      // costs its wake and its switches and gains nothing.
      const std::size_t room = processors_ > running_ ? processors_ - running_ : 0;
      const std::size_t helpers = std::min(batch->Count - (caller_takes ? 1 : 0), room);
      while (idle_ < helpers && threads_ < Max_Threads()) {
        std::thread([this] { serve(); }).detach();
        ++threads_;
        ++idle_;
      }
      waking = std::min(helpers, idle_);
    }
    for (; waking > 0; --waking) wake_.notify_one();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !waiting_.empty(); });
      const std::shared_ptr<Batch> batch = waiting_.front();
      if (batch->Next.load() >= batch->Count) {
        waiting_.pop_front();
        continue;
      }
      --idle_;
      ++running_;
      lock.unlock();
      batch->Take_Calls();
      lock.lock();
      --running_;
      ++idle_;
      std::erase(waiting_, batch);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> waiting_;  // batches that may have calls left
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;     // threads not making calls (started, or waiting)
  std::size_t running_ = 0;  // threads making calls: callers and pool threads
  const std::size_t processors_ = Processors();
};

// Never destroyed: its threads outlive every static object.
Pool& the_pool() {
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace

std::size_t Processors() {
  static const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
  return processors;
}

std::size_t Max_Threads() {
  static const std::size_t most = std::max<std::size_t>(8, 2 * Processors());
  return most;
}

void Run(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  if (count == 1) {
    work(0);
    return;
  }
  the_pool().Run(count, work);
}

Started::Started(std::size_t count, std::function<void(std::size_t)> work) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->Owned = std::move(work);
  batch->Work = &batch->Owned;
  batch->Count = count;
  the_pool().Start(batch);
  batch_ = std::move(batch);
}

Started& Started::operator=(Started&& other) noexcept {
  if (this != &other) {
    Wait();
    batch_ = std::move(other.batch_);
  }
  return *this;
}

void Started::Wait() {
  if (!batch_) return;
  the_pool().finish(std::static_pointer_cast<Batch>(batch_), false);
  batch_.reset();
}

}  // namespace tw::thread_pool
