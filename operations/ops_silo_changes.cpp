/*
 * Runs one edit or display of the per-user silo list as load, act, save. The branches work on the
 * configuration that loading puts into the context, so the load has to come first.
 */
#include "operations/ops_silo_changes.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/user_config.hpp"
#include "operations/operation_table.hpp"

namespace tw::operations {

namespace {

void show_silos(Client_Context_R& ctx) {
  const User_Data& user = ctx.User_Info;
  ctx.Response.Silos = user.Known_Silos;
  ctx.Response.Active_Silo_Index = 0;
  // The loop runs on after a match, so the last equal entry wins. Positions count from 1 to keep 0
  // for no match: a match at i = 2 gives 3.
  for (std::size_t i = 0; i < user.Known_Silos.size(); ++i) {
    if (user.Known_Silos[i] == user.Active_Silo) {
      ctx.Response.Active_Silo_Index = static_cast<std::int32_t>(i + 1);
    }
  }
}

}  // namespace

void Silo_Changes(Client_Context_R& ctx) {
  user_config::Load_User_Config(ctx);
  const Operation_Request& request = ctx.Request;
  switch (request.Operation) {
    case Operation::ADD_SILO:
      user_config::Add_Silo(ctx, request.Silo_Dir);
      break;
    case Operation::REMOVE_SILO:
      user_config::Remove_Silo(ctx, request.Silo_Dir);
      break;
    case Operation::SET_ACTIVE_SILO:
      user_config::Set_Active_Silo(ctx, request.Silo_Dir);
      break;
    case Operation::SHOW_SILOS:
      show_silos(ctx);
      break;
    default:
      throw Program_Error("In Silo_Changes with operation " +
                          std::string(Operation_Image(request.Operation)) + " and interface " +
                          std::string(Interface_Kind_Images[static_cast<int>(request.Via)]) +
                          " (ERR019)");
  }
  // Reached by the four valid cases; the throw in the default case skips it.
  user_config::Save_User_Config(ctx);
}

}  // namespace tw::operations
