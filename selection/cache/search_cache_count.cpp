// Passes over the mapped bucket files that step over the records instead of
// decoding them. The counted first load: a run that keeps INFORMATION
// messages but needs only some buckets (or streams them) gets the messages
// of a full load from a pass that counts the records, and reads the buckets
// on demand afterwards without sending their messages again. The numbers of
// every record, for a count that needs nothing else of them.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/thread_pool.hpp"
#include "selection/cache/cache_texts.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/cache/stream_lock.hpp"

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

// A count below zero: the file does not count (a full load could tell more).
constexpr long long k_refused = -1;

// Threads for a pass that keeps little on its stack, started while the
// threads of the group started before them already work. Their small
// stacks, each above a guard page, lie in one mapping made before the first
// thread starts: a thread whose stack the C library maps would wait for
// every populate running (Mapped_Cache_File::Populate), and the populates
// after it for it. Joined when the group ends. Threads that cannot be
// started leave their share to the others.
class Small_Threads {
 public:
  Small_Threads(std::size_t count, const std::function<void()>& work) : work_(work) {
    if (count == 0) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t each = k_stack + page;
    void* stacks = ::mmap(nullptr, count * each, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED) return;
    stacks_ = static_cast<char*>(stacks);
    stacks_size_ = count * each;
    for (std::size_t t = 0; t < count; ++t) {
      if (::mprotect(stacks_ + t * each, page, PROT_NONE) != 0) return;
    }
    ids_.reserve(count);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    for (std::size_t t = 0; t < count; ++t) {
      pthread_t id;
      if (pthread_attr_setstack(&attr, stacks_ + t * each + page, k_stack) == 0 &&
          pthread_create(&id, &attr, run, this) == 0) {
        ids_.push_back(id);
      }
    }
    pthread_attr_destroy(&attr);
  }
  Small_Threads(const Small_Threads&) = delete;
  Small_Threads& operator=(const Small_Threads&) = delete;
  ~Small_Threads() {
    for (const pthread_t id : ids_) pthread_join(id, nullptr);
    if (stacks_ != nullptr) ::munmap(stacks_, stacks_size_);
  }

 private:
  static constexpr std::size_t k_stack = std::size_t{256} << 10;
  static void* run(void* self) {
    static_cast<Small_Threads*>(self)->work_();
    return nullptr;
  }

  const std::function<void()>& work_;
  std::vector<pthread_t> ids_;
  char* stacks_ = nullptr;
  std::size_t stacks_size_ = 0;
};

}  // namespace

long long Cache_T::count_bucket_file(std::size_t bucket, const Mapped_Cache_File& file) const {
  try {
    file.Populate();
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
  // Unmapping a file while other threads of the process run costs each of
  // them a TLB flush, more than the pass itself: the files stay mapped as
  // long as the cache lives (a run's cache lives until the process ends).
  // They are mapped here, before any thread starts, and populated by the
  // threads at the same time: a mapping made while a file is populated
  // waits for it, and the populates after it for the mapping. Paths and
  // files are made here too: a worker that allocates memory gets a heap of
  // its own from the allocator, which costs more than its count.
  std::vector<std::unique_ptr<Mapped_Cache_File>>& files = counted_files_;
  files.clear();
  try {
    for (std::size_t b = 0; b < buckets; ++b) {
      files.push_back(std::make_unique<Mapped_Cache_File>());
      const UBS path = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b));
      // Missing or not a file of the silo's own: the full load says so.
      if (!files[b]->Map(path, false) || files[b]->Foreign()) return false;
    }
  } catch (const std::exception&) {
    return false;  // the full load reports it
  }
  // One thread per bucket file, this one among them, as a quiet run's
  // selection takes them: the largest file bounds the time.
  const std::size_t processors = thread_pool::Processors();
  const std::size_t workers =
      std::clamp(buckets, std::size_t{1}, std::min(2 * processors, std::size_t{32}));
  std::vector<long long> counts(buckets, k_refused);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const std::function<void()> work = [&] {
    for (std::size_t b; (b = next++) < buckets;) {
      counts[b] = stop ? k_refused : count_bucket_file(b, *files[b]);
      if (counts[b] < 0) stop = true;
    }
  };
  {
    Small_Threads threads(workers - 1, work);
    work();
  }
  for (const long long n : counts) {
    if (n < 0) return false;
  }
  // The texts go out only once every file has counted, since a file that
  // does not leaves the messages to a full load; they are made a piece at a
  // time into one small batch, which stays in the processor's cache.
  constexpr std::size_t k_piece_texts = 512;
  Progress progress = start_progress(counters);
  progress.texts.Reserve(k_piece_texts + 1, (k_piece_texts + 1) * 100);
  for (std::size_t b = 0; b < buckets; ++b) {
    progress.texts.Add("Reading cache file " + image(static_cast<long long>(b) + 1) + " of " +
                       bucket_count_image() + "…");
    // As one record after the other would count, straight from one tenth
    // to the next.
    const long long end = counters.scanned + counts[b];
    for (long long at = (counters.scanned / 10 + 1) * 10; at <= end; at += 10) {
      counters.added += at - counters.scanned;
      counters.scanned = at;
      note_progress(counters, progress);
      if (progress.texts.Size() >= k_piece_texts) send_progress(progress);
    }
    counters.added += end - counters.scanned;
    counters.scanned = end;
  }
  send_progress(progress);
  on_demand_ = true;
  quiet_loads_ = true;
  return true;
}

namespace {

// The fewest bytes a record takes: a number of one character, empty title
// and summary, the status, four empty vectors, two history items of empty
// texts, the three counts and the two time stamps.
constexpr std::size_t k_smallest_record = 9 + 8 + 8 + 1 + 4 * 4 + 2 * (3 * 8 + 1 + 2 * 8 + 4) + 28;

// Whether a selection finds the date it derives from a history item in
// Stamp: its first ten characters, of which the one-line text keeps some.
bool holds_date(std::string_view stamp) {
  return stamp.size() >= 10 && OLS_Keeps_Any(stamp.substr(0, 10));
}

// A record's number: its bytes, copied while the walk has them at hand, or
// for a long one where it lies in the mapped file. Plain data, so that room
// for many is made without writing to it.
struct Number_Span {
  static constexpr std::size_t k_inline = 20;
  std::uint32_t size;
  char text[k_inline];
  const char* data;
  std::string_view view() const { return {size <= k_inline ? text : data, size}; }
};

// Puts the numbers of File's records into Out (room for Room of them),
// bringing in the file's pages first when Populate, and sets Found to their
// count: false when a record cannot be read, holds no date where a
// selection reads one, or does not fit. Allocates nothing.
bool find_numbers(const Mapped_Cache_File& file, bool populate, Number_Span* out, std::size_t room,
                  std::size_t& found) {
  // Counted here, not in Found: the counts of the buckets lie side by side,
  // and a store to one at every record would make the threads wait for each
  // other.
  std::size_t n = 0;
  try {
    if (populate) file.Populate();
    Record_Reader reader(file.Data());
    std::string_view first, last;
    while (!reader.At_End()) {
      const std::string_view number = reader.Skip_Record(first, last);
      if (!holds_date(first) || !holds_date(last) || n == room) return false;
      Number_Span& span = out[n++];
      span.size = static_cast<std::uint32_t>(number.size());
      if (number.size() <= Number_Span::k_inline) {
        std::memcpy(span.text, number.data(), number.size());
      } else {
        span.data = number.data();
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  found = n;
  return true;
}

}  // namespace

bool Cache_T::Stream_Numbers(Context_Base_R& ctx, TNS_Vectors& numbers) {
  numbers.clear();
  {
    std::shared_lock lock(mutex_);
    if (!may_stream(ctx.Message_Handler)) return false;
  }
  const Stream_Lock silo_lock(ctx);
  std::shared_lock lock(mutex_);
  if (!may_stream(ctx.Message_Handler)) return false;
  const std::size_t buckets = file_stamps_.size();
  const bool made = buckets_made();
  // Mapped, and given room for the places of their numbers in one buffer,
  // before any thread starts, as for the counted load: the threads only
  // populate, walk and fill. The files stay mapped while the cache lives,
  // as the counted load's do.
  // The files that the counted load mapped, when they are still the bucket
  // files, are taken as they are, their pages mapped already.
  std::vector<std::unique_ptr<Mapped_Cache_File>> mapped;  // here
  std::vector<const Mapped_Cache_File*> files(buckets, nullptr);
  std::vector<char> populate(buckets, 1);
  std::vector<std::size_t> room(buckets + 1, 0);
  try {
    for (std::size_t b = 0; b < buckets; ++b) {
      const UBS path = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b));
      if (b < counted_files_.size() && counted_files_[b]->Stamp().Exists &&
          counted_files_[b]->Stamp() == Stamp_Of(path)) {
        files[b] = counted_files_[b].get();
        populate[b] = 0;
      } else {
        mapped.push_back(std::make_unique<Mapped_Cache_File>());
        files[b] = mapped.back().get();
        const bool found = mapped.back()->Map(path, false);
        if ((!found && made) || mapped.back()->Foreign()) return false;  // the stream reports it
      }
      room[b + 1] = room[b] + files[b]->Data().size() / k_smallest_record + 1;
    }
  } catch (const std::exception&) {
    return false;  // the stream reports it
  }
  const auto spans = std::make_unique_for_overwrite<Number_Span[]>(room[buckets]);
  std::vector<std::size_t> found(buckets, 0);
  std::vector<std::size_t> first(buckets + 1, 0);  // where each bucket's numbers go
  std::vector<std::size_t> walker(buckets, 0);     // which thread walked it
  // Two steps on the same threads: every bucket walked, then, once the last
  // walk has ended and Numbers has its size, each thread makes the numbers
  // of the buckets it walked (their copies still in its cache) in their
  // places.
  std::atomic<std::size_t> next_thread{0};
  std::atomic<std::size_t> next_walk{0};
  std::atomic<std::size_t> walked{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> ready{false};
  const std::function<void()> work = [&] {
    const std::size_t me = next_thread++;
    for (std::size_t b; (b = next_walk++) < buckets;) {
      walker[b] = me;
      if (!failed && !find_numbers(*files[b], populate[b] != 0, spans.get() + room[b],
                                   room[b + 1] - room[b], found[b])) {
        failed = true;
      }
      if (++walked == buckets) {
        if (!failed) {
          for (std::size_t c = 0; c < buckets; ++c) first[c + 1] = first[c] + found[c];
          try {
            numbers.resize(first[buckets]);
          } catch (const std::exception&) {
            failed = true;
          }
        }
        ready = true;
        ready.notify_all();
      }
    }
    ready.wait(false);
    if (failed) return;
    for (std::size_t b = 0; b < buckets; ++b) {
      if (walker[b] != me) continue;
      const Number_Span* in = spans.get() + room[b];
      for (std::size_t i = 0; i < found[b]; ++i) numbers[first[b] + i] = To_TNS(in[i].view());
    }
  };
  {
    const std::size_t processors = thread_pool::Processors();
    const std::size_t workers =
        std::clamp(buckets, std::size_t{1}, std::min(2 * processors, std::size_t{32}));
    Small_Threads threads(workers - 1, work);
    work();
  }
  if (failed) {
    numbers.clear();
    return false;
  }
  for (auto& file : mapped) streamed_files_.push_back(std::move(file));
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
