// The counted first load: a run that keeps INFORMATION messages but needs
// only some buckets (or streams them) gets the messages of a full load from
// a pass that counts the records of the mapped bucket files, and reads the
// buckets on demand afterwards without sending their messages again.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/cache_texts.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::search_cache {

bool Cache_T::may_count_load(const Context_Base_R& ctx, const Context_Base_R& cache_context) const {
  {
    std::shared_lock lock(mutex_);
    if (!on_demand_allowed_) return false;
  }
  // Below INFORMATION the buckets are loaded on demand anyway; a DEBUG run
  // loads them all, as before.
  const Message_Level level =
      ctx.Message_Handler ? ctx.Message_Handler->Level() : Message_Level::RESPONSE;
  if (level != Message_Level::INFORMATION && level != Message_Level::VERBOSE) return false;
  // Listed changes are read by the load itself; it then reads them into a
  // full cache, which this pass would not give.
  try {
    const File_Stamp pending = Stamp_Of(Pending_Path(cache_context.Silo_Root));
    return !pending.Exists || pending.Size == 0;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// A bucket's count not known yet; a count below zero means the file does
// not count (a full load could tell more).
constexpr long long k_pending = -2;
constexpr long long k_refused = -1;

// Threads for a pass that keeps little on its stack: small stacks, so that
// starting them costs little and the stacks of ended threads are kept for
// reuse instead of being unmapped. Joined when the group ends. Threads that
// cannot be started leave their share to the others (Started tells).
class Small_Threads {
 public:
  Small_Threads(std::size_t count, const std::function<void()>& work) : work_(work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, std::size_t{256} << 10);
    ids_.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
      pthread_t id;
      if (pthread_create(&id, &attr, run, this) == 0) ids_.push_back(id);
    }
    pthread_attr_destroy(&attr);
  }
  Small_Threads(const Small_Threads&) = delete;
  Small_Threads& operator=(const Small_Threads&) = delete;
  ~Small_Threads() {
    for (const pthread_t id : ids_) pthread_join(id, nullptr);
  }
  std::size_t Started() const { return ids_.size(); }

 private:
  static void* run(void* self) {
    static_cast<Small_Threads*>(self)->work_();
    return nullptr;
  }

  const std::function<void()>& work_;
  std::vector<pthread_t> ids_;
};

}  // namespace

long long Cache_T::count_bucket_file(std::size_t bucket, const UBS& path,
                                     Mapped_Cache_File& file) const {
  try {
    if (!file.Map(path)) return k_refused;
    Record_Reader reader(file.Data());
    std::string_view last;
    long long count = 0;
    while (!reader.At_End()) {
      const std::string_view number = reader.Skip_Record();
      if (count > 0 && !(last < number)) return k_refused;
      if (file_cache::Cache_Bucket(*cache_context_, number) != static_cast<std::int64_t>(bucket)) {
        return k_refused;
      }
      last = number;
      ++count;
    }
    return count;
  } catch (const std::exception&) {
    return k_refused;
  }
}

bool Cache_T::count_all_buckets(Counters& counters) {
  const std::size_t buckets = loaded_.size();
  const Counters before = counters;
  std::vector<std::atomic<long long>> counts(buckets);
  for (auto& c : counts) c = k_pending;
  // One thread per bucket file, as a quiet run's selection takes them: the
  // largest file bounds the time.
  const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t workers = std::min({buckets, 2 * processors, std::size_t{32}});
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // Unmapping a file while other threads of the process run costs each of
  // them a TLB flush, more than the pass itself: the files stay mapped as
  // long as the cache lives (a run's cache lives until the process ends).
  // Paths and files are made here: a worker that allocates memory gets a
  // heap of its own from the allocator, which costs more than its count.
  std::vector<std::unique_ptr<Mapped_Cache_File>> files(buckets);
  std::vector<UBS> paths(buckets);
  try {
    for (std::size_t b = 0; b < buckets; ++b) {
      files[b] = std::make_unique<Mapped_Cache_File>();
      paths[b] = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b));
    }
  } catch (const std::exception&) {
    return false;  // the full load reports it
  }
  const std::function<void()> work = [&] {
    // Every bucket taken gets its final count, so that the texts below
    // never wait for one that nobody counts.
    for (std::size_t b; (b = next++) < buckets;) {
      const long long n = stop ? k_refused : count_bucket_file(b, paths[b], *files[b]);
      if (n < 0) stop = true;
      counts[b] = n;
      counts[b].notify_all();
    }
  };
  // While the files are counted, this thread makes the texts of the buckets
  // counted so far, in bucket order; they are sent only once every file has
  // counted, since a file that does not leaves the messages to a full load.
  Progress progress = start_progress(counters);
  bool counted = true;
  {
    Small_Threads threads(workers, work);
    if (threads.Started() == 0) work();
    for (std::size_t b = 0; b < buckets; ++b) {
      counts[b].wait(k_pending);
      const long long n = counts[b];
      if (n < 0) {
        counted = false;
        break;
      }
      if (b == 0 && progress.keeps) {
        // Room for the texts of all buckets, judged by the first one's, so
        // that the batch is not copied as it grows.
        const std::size_t texts = (static_cast<std::size_t>(n) / 10 + 2) * buckets * 5 / 4;
        progress.texts.Reserve(texts, texts * 100);
      }
      progress.texts.Add("Reading cache file " + image(static_cast<long long>(b) + 1) + " of " +
                         bucket_count_image() + "…");
      for (long long r = 0; r < n; ++r) {
        ++counters.scanned;
        ++counters.added;
        note_progress(counters, progress);
      }
    }
  }
  counted_files_ = std::move(files);
  if (!counted) {
    counters = before;
    return false;
  }
  send_progress(progress);
  on_demand_ = true;
  quiet_loads_ = true;
  return true;
}

tw::Message_Handler Cache_T::warnings_only() const {
  auto handler = std::make_shared<Message_R>();
  handler->Set_Level(Message_Level::WARNING);
  handler->Keep_Messages([to = cache_context_->Message_Handler](
                             Message_Level level, std::string_view text, Message_Mode mode) {
    if (to) to->Handler_Message(level, text, mode);
  });
  return handler;
}

}  // namespace tw::search_cache
