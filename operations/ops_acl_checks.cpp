/*
 * Tells for each of a list of user names whether that user could create a ticket under one
 * creation rule, by making each in turn the context's user and running the creation check.
 */
#include "operations/ops_acl_checks.hpp"

#include "operations/handler_texts.hpp"
#include "selection/acl.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

void Check_Crule_Users(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR481")) return;
  silo_meta::Read(ctx);
  Creation_Rule rule;
  if (!silo_meta::Find_Crule(ctx.Config, ctx.Request.Crule, rule)) {
    ctx.Message(Message_Level::ERROR, "Didn't match the creation rule! (ERR480)");
    return;
  }
  for (const UBS& name : ctx.Request.User_Names) {
    ctx.Set_User_ID(To_OLS(name));
    const bool allowed = acl::Has_Creation_Permission(ctx, ctx.Request.Crule);
    // Read after the check, which sets both fields for the current user.
    const UBS stanza = ctx.Request.ACL_Matched ? ctx.Request.ACL_Matched_Name.str() : "-default-";
    ctx.Message(Message_Level::INFORMATION,
                "  " + ctx.User_ID().str() + " " + (allowed ? "allowed" : "DENIED") + " " + stanza);
  }
}

}  // namespace tw::operations
