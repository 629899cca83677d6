/*
 * Guards that throw Program_Error before an operation goes ahead: two refuse a read-only silo with
 * the same error, one from the loaded configuration and one from the marker alone, and the third
 * refuses a context without a user.
 */
#include "operations/dispatch_checks.hpp"

#include "core/errors.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

namespace {

[[noreturn]] void refuse_read_only() {
  throw Program_Error("Attempting operation that will change silo, but silo is read-only (ERR302)");
}

}  // namespace

void Check_Silo_Writable(Client_Context_R& ctx) {
  silo_meta::Read(ctx);
  if (ctx.Config.Read_Only) refuse_read_only();
}

void Refuse_If_Marked_Read_Only(Client_Context_R& ctx) {
  // Silo_Set is tested first, so the marker is looked up only when there is a silo root to look
  // in.
  if (!ctx.Silo_Set || !silo_meta::Marked_Read_Only(ctx.Silo_Root)) return;
  // What the configuration read would have said before the refusal.
  ctx.Message(Message_Level::INFORMATION, "This silo is read-only. (WRN293)");
  refuse_read_only();
}

void Check_User_Set(Client_Context_R& ctx) {
  if (!ctx.Has_User_ID())
    throw Program_Error("Username must be set to call this operation (ERR362)");
}

}  // namespace tw::operations
