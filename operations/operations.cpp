#include "operations/operations.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "operations/operation_table.hpp"
#include "operations/ops_guards.hpp"
#include "selection/acl.hpp"
#include "selection/selection_cache.hpp"
#include "silo/inner_lock.hpp"

namespace tw::operations {

namespace {

constexpr const char* k_admin_refused = "Admin operation requested, but not via TWwarden (ERR478)";

void Take_Lock(Client_Context_R& ctx, const Operation_Row& row) {
  const std::string reason = "Operations dispatch (" + std::to_string(row.Group) + ")";
  switch (row.Lock) {
    case Lock_Kind::NONE:
      return;
    case Lock_Kind::READER_UNLESS_RUNNING:
      if (selection_cache::Selection_Cache().Is_Cache_Running()) return;
      [[fallthrough]];
    case Lock_Kind::READER:
      inner_lock::ops::Lock_Silo_R(ctx, reason);
      return;
    case Lock_Kind::EXCLUSIVE:
      inner_lock::ops::Lock_Silo_X(ctx, reason);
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

void Dispatch(Client_Context_R& ctx) {
  const Operation_Row& row = Row_Of(ctx.Request.Operation);
  if (row.Admin && !ctx.Request.Admin_Allowed) {
    ctx.Message(Message_Level::ERROR, k_admin_refused);
    throw Program_Error(k_admin_refused);
  }
  Trim_Search_Texts(ctx.Request);
  for (char guard : row.Guards) Run_Guard(ctx, guard);
  Take_Lock(ctx, row);
  if (row.Run != nullptr) row.Run(ctx);
  inner_lock::ops::Unlock_Silo(ctx);
}

}  // namespace tw::operations
