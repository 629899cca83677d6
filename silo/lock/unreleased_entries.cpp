#include "silo/lock/unreleased_entries.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/paths.hpp"

namespace tw::unreleased_entries {

namespace {

using namespace inner_lock_states;

struct Kept_Entries {
  std::mutex mutex;
  std::map<std::string, Silo_Entries> by_dir;
  // Entries kept in all, so that a step finds out without the mutex that
  // there is nothing to leave out.
  std::atomic<std::size_t> count{0};
};

// Never destroyed: a context released late in the end of the process still
// finds it.
Kept_Entries& kept() {
  alignas(Kept_Entries) static unsigned char storage[sizeof(Kept_Entries)];
  static Kept_Entries* const the_entries =
      std::construct_at(reinterpret_cast<Kept_Entries*>(storage));
  return *the_entries;
}

// What the step of this thread left out, and on which silo.
struct Left_Out {
  std::string dir;
  std::vector<UBS> ids;
};
thread_local Left_Out left_out;

void leave_out(const std::string& dir, Inner_Lock_State& state, std::vector<UBS>* noted) {
  Kept_Entries& all = kept();
  if (all.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(all.mutex);
  auto found = all.by_dir.find(dir);
  if (found == all.by_dir.end()) return;
  for (const UBS& id : found->second.Lock_IDs) {
    Remove_Reader(state, id);
    Remove_Exclusive(state, id);
    Remove_Waiting(state, id);
  }
  if (noted != nullptr) *noted = found->second.Lock_IDs;
}

}  // namespace

void Keep(const Context_Base_R& ctx) noexcept {
  if (ctx.Lock_ID.empty()) return;
  try {
    Kept_Entries& all = kept();
    const std::string dir = paths::Meta_Dir(ctx.Silo_Root);
    std::lock_guard lock(all.mutex);
    Silo_Entries& entries = all.by_dir[dir];
    entries.Silo_Root = ctx.Silo_Root;
    entries.Program_Name = ctx.Program_Name;
    if (std::find(entries.Lock_IDs.begin(), entries.Lock_IDs.end(), ctx.Lock_ID) ==
        entries.Lock_IDs.end()) {
      entries.Lock_IDs.push_back(ctx.Lock_ID);
      all.count.fetch_add(1, std::memory_order_release);
    }
  } catch (const std::exception&) {
  }
}

void Leave_Out(const Context_Base_R& ctx, Inner_Lock_State& state) {
  left_out.ids.clear();
  if (kept().count.load(std::memory_order_acquire) == 0) return;
  left_out.dir = paths::Meta_Dir(ctx.Silo_Root);
  leave_out(left_out.dir, state, &left_out.ids);
}

void Leave_Out_Of_Look(const UBS& silo_root, Inner_Lock_State& state) {
  if (kept().count.load(std::memory_order_acquire) == 0) return;
  leave_out(paths::Meta_Dir(silo_root), state, nullptr);
}

void Written(const Context_Base_R& ctx) noexcept {
  if (left_out.ids.empty()) return;
  try {
    Kept_Entries& all = kept();
    std::lock_guard lock(all.mutex);
    auto found = all.by_dir.find(left_out.dir);
    if (found != all.by_dir.end() && left_out.dir == paths::Meta_Dir(ctx.Silo_Root)) {
      std::vector<UBS>& ids = found->second.Lock_IDs;
      for (const UBS& id : left_out.ids) {
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) continue;
        ids.erase(it);
        all.count.fetch_sub(1, std::memory_order_release);
      }
      if (ids.empty()) all.by_dir.erase(found);
    }
  } catch (const std::exception&) {
  }
  left_out.ids.clear();
}

std::vector<Silo_Entries> Kept() {
  Kept_Entries& all = kept();
  std::lock_guard lock(all.mutex);
  std::vector<Silo_Entries> result;
  for (const auto& [dir, entries] : all.by_dir) result.push_back(entries);
  return result;
}

}  // namespace tw::unreleased_entries
