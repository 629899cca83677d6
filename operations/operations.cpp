#include "operations/operations.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "operations/dispatch_checks.hpp"
#include "operations/operation_cache.hpp"
#include "operations/operation_table.hpp"
#include "selection/acl.hpp"
#include "selection/selection_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

namespace {

constexpr const char* k_admin_refused = "Admin operation requested, but not via TWwarden (ERR478)";

std::string Lock_Reason(const Operation_Row& row) {
  return "Operations dispatch (" + std::to_string(row.Group) + ")";
}

bool Is_Reading(Lock_Kind kind) {
  return kind == Lock_Kind::READER || kind == Lock_Kind::READER_UNLESS_RUNNING;
}

// A reading operation that is about to start the search cache while the
// configuration must still be read from the silo's files: starting the cache
// reads it, under a reader lock of its own when nothing holds one, and the
// operation would then lock a second time. Instead the operation takes its
// reader lock now and reads the configuration under it; the cache then finds
// it in the metadata cache. An operation that runs under the reader lock
// reads the configuration once more under the same lock when its handler
// asks for it, as it did before (so its messages stay as they were); a
// listing keeps what was read. Returns whether the lock was taken here.
bool Fold_Configuration_Read(Client_Context_R& ctx, const Operation_Row& row) {
  if (!Is_Reading(row.Lock) || !ctx.Silo_Set || ctx.Config_Loaded) return false;
  if (!ctx.Search_Cache || !ctx.Search_Cache->Should_Start_Cache()) return false;
  if (silo_meta::Meta_Cache_Valid_For(ctx)) return false;
  inner_lock::ops::Lock_Silo_R(ctx, Lock_Reason(row));
  silo_meta::Read(ctx);
  if (row.Lock == Lock_Kind::READER) {
    ctx.Config = Silo_Config();
    ctx.Config_Loaded = false;
  }
  return true;
}

// A change whose configuration must still be read from the silo's files:
// its first guard that needs the configuration would read it under a reader
// lock of its own, given back before the exclusive lock is asked for. Instead
// the reader lock taken here stays through the guards (a search cache
// started by them reads under it too) and then gives way to the exclusive
// lock, in one step when nobody else holds the silo. When nobody holds it at
// all, the exclusive lock is taken here at once, for the guards and the
// change. Returns whether the lock was taken here.
bool Fold_Writer_Configuration_Read(Client_Context_R& ctx, const Operation_Row& row) {
  if (row.Lock != Lock_Kind::EXCLUSIVE || !ctx.Silo_Set || ctx.Config_Loaded) return false;
  if (inner_lock::ops::Have_Lock(ctx) || silo_meta::Meta_Cache_Valid_For(ctx)) return false;
  inner_lock::ops::Lock_Silo_R_Or_X(ctx, Lock_Reason(row));
  try {
    silo_meta::Read(ctx);
  } catch (...) {
    ctx.Silo_Lock.Release(ctx);
    throw;
  }
  return true;
}

// The row's lock. A listing finds the cache running and takes none, unless
// it already holds the reader lock that read the configuration: it keeps
// that one for its run. A change that holds the reader lock of its
// configuration read trades it for the exclusive lock.
void Take_Lock(Client_Context_R& ctx, const Operation_Row& row, bool folded) {
  if (folded && row.Lock == Lock_Kind::EXCLUSIVE) {
    inner_lock::ops::Trade_Reader_For_Exclusive(ctx, Lock_Reason(row));
    return;
  }
  if (folded) return;
  switch (row.Lock) {
    case Lock_Kind::NONE:
      return;
    case Lock_Kind::READER_UNLESS_RUNNING:
      if (selection_cache::Is_Running(ctx)) return;
      [[fallthrough]];
    case Lock_Kind::READER:
      inner_lock::ops::Lock_Silo_R(ctx, Lock_Reason(row));
      return;
    case Lock_Kind::EXCLUSIVE:
      inner_lock::ops::Lock_Silo_X(ctx, Lock_Reason(row));
      return;
  }
}

void Run_Guard(Client_Context_R& ctx, char guard) {
  switch (guard) {
    case 'U':
      Check_User_Set(ctx);
      return;
    case 'C':
      acl::Require_Creation_Permission(ctx);
      return;
    case 'W':
      Check_Silo_Writable(ctx);
      return;
    case 'S':
      Start_Cache_If_Needed(ctx);
      return;
  }
}

void Trim_Search_Texts(Operation_Request& r) {
  for (UBS* text : {&r.Search_Key, &r.Sort_Order, &r.From_Time, &r.To_Time, &r.Search_User}) {
    *text = misc::Trim(*text);
  }
}

}  // namespace

bool Is_Admin_Operation(Operation op) { return Row_Of(op).Admin; }

void Not_Implemented_Operation(Client_Context_R&) {
  const std::string file = __FILE__;
  const std::size_t slash = file.rfind('/');
  throw Not_Implemented((slash == std::string::npos ? file : file.substr(slash + 1)) + ":" +
                        std::to_string(__LINE__));
}

namespace {

void dispatch(Client_Context_R& ctx, bool keep_exclusive) {
  const Operation_Row& row = Row_Of(ctx.Request.Operation);
  if (row.Admin && !ctx.Request.Admin_Allowed) {
    ctx.Message(Message_Level::ERROR, k_admin_refused);
    throw Program_Error(k_admin_refused);
  }
  Trim_Search_Texts(ctx.Request);
  bool folded = false;
  try {
    for (char guard : row.Guards) {
      if ((guard == 'C' || guard == 'W') && !folded) {
        // A read-only silo refuses a change before any file is touched.
        if (row.Guards.find('W') != std::string_view::npos) Refuse_If_Marked_Read_Only(ctx);
        folded = Fold_Writer_Configuration_Read(ctx, row);
      }
      if (guard == 'S' && !folded) folded = Fold_Configuration_Read(ctx, row);
      Run_Guard(ctx, guard);
    }
  } catch (...) {
    // A guard that refuses the change leaves no lock behind.
    if (folded && row.Lock == Lock_Kind::EXCLUSIVE) ctx.Silo_Lock.Release(ctx);
    throw;
  }
  Take_Lock(ctx, row, folded);
  try {
    if (row.Run != nullptr) row.Run(ctx);
  } catch (const Change_Refused&) {
    // Refused before any file was touched: the lock goes back as after a
    // normal return, so the caller may read the ticket as it is.
    ctx.Silo_Lock.Release(ctx);
    throw;
  }
  // Only a normal return (or a refusal, above) gives the lock back; after a failure it stays with
  // the context until its next dispatch returns or it is destroyed.
  if (!keep_exclusive || !ctx.X_Lock_Held) ctx.Silo_Lock.Release(ctx);
}

}  // namespace

void Dispatch(Client_Context_R& ctx) { dispatch(ctx, false); }

void Dispatch_Keeping_Exclusive(Client_Context_R& ctx) { dispatch(ctx, true); }

}  // namespace tw::operations
