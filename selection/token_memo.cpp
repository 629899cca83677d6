/*
 * Keeps recent token selections in one process-wide list guarded by a mutex, so that a selection
 * asked again gets its earlier rows back. A hit moves its entry to the front and a store adds
 * there, so the order of the list is the order of use and trimming takes from the back. Rows are
 * handed out as shared pointers to const data: a caller can go on reading them after their entry
 * was dropped.
 */
#include "selection/token_memo.hpp"

#include <algorithm>
#include <list>
#include <mutex>

namespace tw::token_memo {

namespace {

constexpr std::size_t k_max_entries = 32;
// About 40 bytes a row: a dozen megabytes at most.
constexpr std::size_t k_max_rows = 300000;

struct Entry {
  Memo_Key Key;
  std::shared_ptr<const Memo_Rows> Rows;
};

class Memo {
 public:
  std::shared_ptr<const Memo_Rows> Find(const Memo_Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.Key == key; });
    if (it == entries_.end()) return nullptr;
    // Relinks the node without copying it, so the iterator stays valid for the return below.
    entries_.splice(entries_.begin(), entries_, it);
    return it->Rows;
  }

  void Store(const Memo_Key& key, std::shared_ptr<const Memo_Rows> rows) {
    // Leaves before anything is dropped, so an oversized selection doesn't push out the entries
    // held.
    if (rows->Rows.size() > k_max_rows) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) {
      return entry.Key.Change_Stamp != key.Change_Stamp ||
             entry.Key.Config_Generation != key.Config_Generation || entry.Key == key;
    });
    entries_.push_front({key, std::move(rows)});
    std::size_t held = 0;
    for (const Entry& entry : entries_) held += entry.Rows->Rows.size();
    // Ends before the new entry at the front is reached, as that one alone is within both bounds.
    // With 200000 new rows before an older entry of 150000, held is 350000; the older one goes and
    // 200000 remain.
    while (entries_.size() > k_max_entries || held > k_max_rows) {
      held -= entries_.back().Rows->Rows.size();
      entries_.pop_back();
    }
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  std::size_t Entries() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

Memo& the_memo() {
  static Memo memo;
  return memo;
}

}  // namespace

std::shared_ptr<const Memo_Rows> Find(const Memo_Key& key) { return the_memo().Find(key); }

void Store(const Memo_Key& key, std::shared_ptr<const Memo_Rows> rows) {
  the_memo().Store(key, std::move(rows));
}

void Clear() { the_memo().Clear(); }

std::size_t Entries() { return the_memo().Entries(); }

}  // namespace tw::token_memo
