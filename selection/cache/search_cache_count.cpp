// The counted first load: a run that keeps INFORMATION messages but needs
// only some buckets (or streams them) gets the messages of a full load from
// a pass that counts the records of the mapped bucket files, and reads the
// buckets on demand afterwards without sending their messages again.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/cache_texts.hpp"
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

bool Cache_T::count_all_buckets(Counters& counters) {
  const std::size_t buckets = loaded_.size();
  // Per bucket: its records, or -1 when a full load could tell more.
  std::vector<long long> counts(buckets, -1);
  const std::size_t workers =
      std::min<std::size_t>({8, std::max(1U, std::thread::hardware_concurrency()), buckets});
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // Unmapping a file while other threads of the process run costs each of
  // them a TLB flush, more than the pass itself: the files stay mapped as
  // long as the cache lives (a run's cache lives until the process ends).
  std::vector<std::unique_ptr<Mapped_Cache_File>> files(buckets);
  const auto work = [&] {
    for (std::size_t b = next++; b < buckets && !stop; b = next++) {
      files[b] = std::make_unique<Mapped_Cache_File>();
      Mapped_Cache_File& file = *files[b];
      try {
        if (!file.Map(Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b)))) {
          stop = true;
          continue;
        }
        Record_Reader reader(file.Data());
        std::string_view last;
        long long count = 0;
        while (!reader.At_End()) {
          const std::string_view number = reader.Skip_Record();
          if (count > 0 && !(last < number)) throw Program_Error("out of order");
          if (bucket_of(To_TNS(number)) != b) throw Program_Error("in another bucket");
          last = number;
          ++count;
        }
        counts[b] = count;
      } catch (const std::exception&) {
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
  }
  counted_files_ = std::move(files);
  if (std::any_of(counts.begin(), counts.end(), [](long long n) { return n < 0; })) return false;

  Context_Base_R& cc = *cache_context_;
  for (std::size_t b = 0; b < buckets; ++b) {
    cc.Message(Message_Level::INFORMATION, "Reading cache file " +
                                               image(static_cast<long long>(b) + 1) + " of " +
                                               bucket_count_image() + "…");
    for (long long r = 0; r < counts[b]; ++r) {
      ++counters.scanned;
      ++counters.added;
      note_progress(counters);
    }
  }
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
