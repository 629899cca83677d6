#include "silo/lock/unreleased_entries.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/paths.hpp"

namespace tw::unreleased_entries {

namespace {

using namespace inner_lock_states;

// One kept entry; Serial counts the entries kept in the process.
struct Entry {
  UBS id;
  std::uint64_t serial = 0;
};

struct Silo {
  UBS root;
  UBS program;
  std::vector<Entry> entries;
};

struct Kept_Entries {
  std::mutex mutex;
  std::map<std::string, Silo> by_dir;
  std::uint64_t last_serial = 0;
  // Entries kept in all, so that a step finds out without the mutex that
  // there is nothing to leave out.
  std::atomic<std::size_t> count{0};
  // The roots of the silos where a release failed.
  std::vector<UBS> failed_releases;
};

// Never destroyed: a context released late in the end of the process still
// finds it.
Kept_Entries& kept() {
  alignas(Kept_Entries) static unsigned char storage[sizeof(Kept_Entries)];
  static Kept_Entries* const the_entries =
      std::construct_at(reinterpret_cast<Kept_Entries*>(storage));
  return *the_entries;
}

// The step of this thread left out the entries of its silo kept up to this
// serial (none when 0). Trivially destructible, so that it can still be
// used at the end of the process, after the thread's own objects are gone.
thread_local std::uint64_t left_out_up_to = 0;

// Takes the kept entries of Dir out of State; the highest serial among them
// (0 when there were none).
std::uint64_t leave_out(const std::string& dir, Inner_Lock_State& state) {
  Kept_Entries& all = kept();
  std::lock_guard lock(all.mutex);
  auto found = all.by_dir.find(dir);
  if (found == all.by_dir.end()) return 0;
  std::uint64_t up_to = 0;
  for (const Entry& entry : found->second.entries) {
    Remove_Reader(state, entry.id);
    Remove_Exclusive(state, entry.id);
    Remove_Waiting(state, entry.id);
    up_to = std::max(up_to, entry.serial);
  }
  return up_to;
}

}  // namespace

void Keep(const Context_Base_R& ctx) noexcept {
  if (ctx.Lock_ID.empty()) return;
  try {
    Kept_Entries& all = kept();
    const std::string dir = paths::Meta_Dir(ctx.Silo_Root);
    std::lock_guard lock(all.mutex);
    Silo& silo = all.by_dir[dir];
    silo.root = ctx.Silo_Root;
    silo.program = ctx.Program_Name;
    auto same = [&](const Entry& entry) { return entry.id == ctx.Lock_ID; };
    auto found = std::find_if(silo.entries.begin(), silo.entries.end(), same);
    if (found != silo.entries.end()) {
      found->serial = ++all.last_serial;
      return;
    }
    silo.entries.push_back(Entry{ctx.Lock_ID, ++all.last_serial});
    all.count.fetch_add(1, std::memory_order_release);
  } catch (const std::exception&) {
  }
}

void Leave_Out(const Context_Base_R& ctx, Inner_Lock_State& state) {
  left_out_up_to = 0;
  if (kept().count.load(std::memory_order_acquire) == 0) return;
  left_out_up_to = leave_out(paths::Meta_Dir(ctx.Silo_Root), state);
}

void Leave_Out_Of_Look(const UBS& silo_root, Inner_Lock_State& state) {
  if (kept().count.load(std::memory_order_acquire) == 0) return;
  leave_out(paths::Meta_Dir(silo_root), state);
}

void Written(const Context_Base_R& ctx) noexcept {
  if (left_out_up_to == 0) return;
  const std::uint64_t up_to = left_out_up_to;
  left_out_up_to = 0;
  try {
    Kept_Entries& all = kept();
    const std::string dir = paths::Meta_Dir(ctx.Silo_Root);
    std::lock_guard lock(all.mutex);
    auto found = all.by_dir.find(dir);
    if (found == all.by_dir.end()) return;
    std::vector<Entry>& entries = found->second.entries;
    const std::size_t before = entries.size();
    std::erase_if(entries, [&](const Entry& entry) { return entry.serial <= up_to; });
    all.count.fetch_sub(before - entries.size(), std::memory_order_release);
    if (entries.empty()) all.by_dir.erase(found);
  } catch (const std::exception&) {
  }
}

std::vector<Silo_Entries> Kept() {
  Kept_Entries& all = kept();
  std::lock_guard lock(all.mutex);
  std::vector<Silo_Entries> result;
  for (const auto& [dir, silo] : all.by_dir) {
    Silo_Entries entries{silo.root, silo.program, {}};
    for (const Entry& entry : silo.entries) entries.Lock_IDs.push_back(entry.id);
    result.push_back(std::move(entries));
  }
  return result;
}

void Note_Failed_Release(const UBS& silo_root) noexcept {
  try {
    Kept_Entries& all = kept();
    std::lock_guard lock(all.mutex);
    std::vector<UBS>& failed = all.failed_releases;
    if (std::find(failed.begin(), failed.end(), silo_root) == failed.end()) {
      failed.push_back(silo_root);
    }
  } catch (...) {
  }
}

bool Release_Failed(const UBS& silo_root) {
  Kept_Entries& all = kept();
  std::lock_guard lock(all.mutex);
  const std::vector<UBS>& failed = all.failed_releases;
  return std::find(failed.begin(), failed.end(), silo_root) != failed.end();
}

}  // namespace tw::unreleased_entries
