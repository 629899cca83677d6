/*
 * Reads and stores tickets for the handlers and reports the changes afterwards. Storing notes the
 * number as pending before touching the ticket's files, so a stop in between leaves a note for an
 * unchanged ticket and not a changed ticket without a note. History items wait in the context
 * until a store consumes them or the guard discards them.
 */
#include "operations/ops_common.hpp"

#include <mutex>
#include <utility>

#include "core/errors.hpp"
#include "operations/operation_table.hpp"
#include "operations/operations_history.hpp"
#include "operations/ops_guards.hpp"
#include "selection/cache/pending_changes.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::operations {

namespace {

std::mutex observer_mutex;
// Built on first use, so it does not depend on initialisation order between source files. Callers
// hold observer_mutex while they touch the reference.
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

void Store_Ticket(Client_Context_R& ctx, const Ticket& item) {
  search_cache::Record_Pending_Change(ctx, item.NUMBER);
  ticket_ops::Write_Ticket(ctx, item);
  Flush_History(ctx, item);
}

ticket_ops::New_Ticket_Files Prepare_New_Ticket(const Client_Context_R& ctx, const Ticket& item) {
  // Takes this ticket's items only, since the context may hold those of others. They are copied,
  // and Store_New_Ticket removes them once the files are written.
  Pending_History_Vectors items;
  for (const Pending_History_Item& pending : ctx.Pending_History) {
    if (pending.Number == item.NUMBER) items.push_back(pending);
  }
  return ticket_ops::Prepare_New_Ticket(ctx, item, items);
}

void Store_New_Ticket(Client_Context_R& ctx, const ticket_ops::New_Ticket_Files& files) {
  search_cache::Record_Pending_Change(ctx, files.Number);
  ticket_ops::Write_New_Ticket(ctx, files);
  std::erase_if(ctx.Pending_History,
                [&](const Pending_History_Item& p) { return p.Number == files.Number; });
}

void Note_Ticket_Changed(Client_Context_R& ctx, const TNS& number) {
  Update_Cache_After_Change(ctx, number);
  // The observer is copied under the lock and called after its release, so it may itself set
  // another observer without deadlocking on the non-recursive mutex.
  Change_Observer watch;
  {
    std::lock_guard lock(observer_mutex);
    watch = observer();
  }
  if (watch) watch(number);
}

void Set_Change_Observer_For_Testing(Change_Observer new_observer) {
  std::lock_guard lock(observer_mutex);
  observer() = std::move(new_observer);
}

Pending_History_Guard::~Pending_History_Guard() { Discard_History(ctx_); }

UBS Number_Image(std::int64_t n) { return " " + std::to_string(n); }

bool No_Active_Silo(Client_Context_R& ctx, std::string_view code) {
  if (ctx.Silo_Set) return false;
  ctx.Message(Message_Level::ERROR, "Need an active silo! (" + std::string(code) + ")");
  return true;
}

std::string_view Flag_Image(bool flag) { return flag ? "TRUE" : "FALSE"; }

UBS Operation_And_Interface(const Client_Context_R& ctx) {
  return UBS(Operation_Image(ctx.Request.Operation)) + " and interface " +
         UBS(Interface_Kind_Images[static_cast<int>(ctx.Request.Via)]);
}

}  // namespace tw::operations
