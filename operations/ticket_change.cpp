/*
 * Carries a ticket change from memory to disk, with the history held in Pending_History of the
 * context between recording and storing. Handlers record items while they edit a ticket; storing
 * picks out the items with that ticket's number, writes them and drops them, while items of other
 * tickets wait for their own store. Afterwards Note_Ticket_Changed tells the cache, and an
 * observer if one is set.
 */
#include "operations/ticket_change.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/errors.hpp"
#include "operations/operation_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::operations {

namespace {

// Mirrors whether an observer is set, so that a notice without one need not take the mutex.
std::atomic<bool> watched{false};
std::mutex observer_mutex;
Change_Observer& observer() {
  static Change_Observer instance;
  return instance;
}

}  // namespace

Ticket Read_Existing_Ticket(const Client_Context_R& ctx, const TNS& number) {
  if (number.empty()) {
    throw Constraint_Error("Ticket “” does not appear to exist in this silo (ERR031)");
  }
  ticket_ops::Check_Ticket_Exists(ctx, number);
  Ticket item;
  ticket_ops::Read(ctx, number, item);
  return item;
}

void Record_History(Client_Context_R& ctx, const Ticket& item, Change_Type change, const MLS& what,
                    std::int32_t num2) {
  ctx.Pending_History.push_back({item.NUMBER, change, ctx.User_ID(), what, num2});
}

Pending_History_Guard::~Pending_History_Guard() { Discard_History(ctx_); }

namespace {

// The pending items of Number, and their lines for its history file (empty
// when there are none).
UBS pending_lines(const Client_Context_R& ctx, const TNS& number) {
  // Items are copied in recording order and stay pending, so a failure while the text is made
  // loses none.
  Pending_History_Vectors items;
  for (const Pending_History_Item& pending : ctx.Pending_History) {
    if (pending.Number == number) items.push_back(pending);
  }
  return items.empty() ? UBS() : ticket_ops::New_History_Text(ctx, number, items);
}

void drop_pending(Client_Context_R& ctx, const TNS& number) {
  std::erase_if(ctx.Pending_History,
                [&](const Pending_History_Item& p) { return p.Number == number; });
}

// Appends Lines (pending_lines of Number) to its history, then drops the
// items they came from; nothing when there are none.
void append_pending(Client_Context_R& ctx, const TNS& number, const UBS& lines) {
  if (lines.empty()) return;
  ticket_ops::Append_History_Text(ctx, number, lines);
  drop_pending(ctx, number);
}

}  // namespace

void Store_Ticket(Client_Context_R& ctx, const Ticket& item, bool* written) {
  // Everything is made and checked before the first file is touched.
  const UBS text = ticket_ops::Ticket_File_Text(ctx, item);
  const UBS lines = pending_lines(ctx, item.NUMBER);
  ticket_ops::Require_Room(ctx, item.NUMBER, text.size() + 1, lines.empty() ? 0 : lines.size() + 1);
  if (!lines.empty()) ticket_ops::Require_History_Appendable(ctx, item.NUMBER);
  // Precedes the write, so the ticket is already noted if the run stops between the write and the
  // cache update.
  search_cache::Record_Pending_Change(ctx, item.NUMBER);
  ticket_ops::Write_Ticket_File(ctx, item.NUMBER, text);
  // Set before the history is appended: if that append throws, the caller still learns that the
  // ticket file has changed.
  if (written != nullptr) *written = true;
  append_pending(ctx, item.NUMBER, lines);
}

ticket_ops::New_Ticket_Files Prepare_New_Ticket(const Client_Context_R& ctx, const Ticket& item) {
  Pending_History_Vectors items;
  for (const Pending_History_Item& pending : ctx.Pending_History) {
    if (pending.Number == item.NUMBER) items.push_back(pending);
  }
  return ticket_ops::Prepare_New_Ticket(ctx, item, items);
}

void Store_New_Ticket(Client_Context_R& ctx, const ticket_ops::New_Ticket_Files& files) {
  search_cache::Record_Pending_Change(ctx, files.Number);
  ticket_ops::Write_New_Ticket(ctx, files);
  drop_pending(ctx, files.Number);
}

void Flush_History(Client_Context_R& ctx, const Ticket& written) {
  append_pending(ctx, written.NUMBER, pending_lines(ctx, written.NUMBER));
}

void Discard_History(Client_Context_R& ctx) { ctx.Pending_History.clear(); }

void Note_Ticket_Changed(Client_Context_R& ctx, const TNS& number) {
  Update_Cache_After_Change(ctx, number);
  if (!watched.load(std::memory_order_acquire)) return;
  // The observer is copied under the mutex and called outside it, so it may itself set another
  // observer without a deadlock. The copy can be empty despite the flag, when the observer was
  // cleared between the load and the lock.
  Change_Observer watch;
  {
    std::lock_guard lock(observer_mutex);
    watch = observer();
  }
  if (watch) watch(number);
}

void Set_Change_Observer_For_Testing(Change_Observer new_observer) {
  std::lock_guard lock(observer_mutex);
  // The flag has to be worked out before the argument is moved from below.
  watched.store(static_cast<bool>(new_observer), std::memory_order_release);
  observer() = std::move(new_observer);
}

}  // namespace tw::operations
