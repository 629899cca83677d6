/*
 * Replaces one property value on a ticket after testing permission, key class and value form. The
 * request itself is the working state: the key lookup writes into it, and the relation branch
 * rewrites its operation and value between two calls of the shared property handler. Refusals are
 * sent as messages and return normally, so they still reach the cache notice at the end;
 * exceptions skip it.
 */
#include "operations/ops_change_property.hpp"

#include "operations/handler_texts.hpp"
#include "operations/operations_properties.hpp"
#include "operations/ops_property_changes.hpp"
#include "operations/ops_two_tickets.hpp"
#include "operations/ticket_change.hpp"
#include "selection/acl.hpp"
#include "silo/rules/properties.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

namespace {

void change(Client_Context_R& ctx) {
  Operation_Request& request = ctx.Request;
  Ticket t = Read_Existing_Ticket(ctx, request.Number);
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_TRANSITIONS);
  silo_meta::Read(ctx);
  // Property_Requires_Format takes the handler by reference, so a plain Message_R stands in when
  // the context has none.
  Message_Handler handler =
      ctx.Message_Handler ? ctx.Message_Handler : std::make_shared<Message_R>();
  const properties::Property_Format_Flags format = properties::Property_Requires_Format(
      *handler, request.Key, request.New_Value, ctx.Config.irules_pkv_org_date);
  const bool acceptable = !format.Requires_Format || format.Matches_Format;
  const properties::Special_Property_Flags f =
      properties::Is_Special_Property(request.Key, request.Inverse_Key);
  if (f.Use_Status) {
    ctx.Message(Message_Level::ERROR, "Change this property via set_status (ERR167)");
  } else if (f.No_Direct_Change) {
    ctx.Message(Message_Level::ERROR, "This property can't be changed directly (ERR223)");
  } else if (!acceptable) {
    ctx.Message(Message_Level::ERROR,
                "The value given for this property is not acceptable (ERR151)");
  } else if (f.Special_Prop) {
    // The ticket returned is dropped; the call is made for its checks, which must come before the
    // removal below.
    Read_Related_Ticket(ctx, t.NUMBER, request.New_Value, "054");
    request.Operation = Operation::REMOVE_PROPERTY_KV;
    request.Value = request.Old_Value;
    Change_One_Or_Two_Tickets(ctx, true);
    request.Operation = Operation::ADD_PROPERTY;
    request.Value = request.New_Value;
    Change_One_Or_Two_Tickets(ctx, true);
  } else {
    Pending_History_Guard guard(ctx);
    Replace_Property(ctx, t, request.Key, request.Old_Value, request.New_Value);
    Store_Ticket(ctx, t);
  }
}

}  // namespace

void Guarded_Remove_Then_Add_Property(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR150")) return;
  change(ctx);
  Note_Ticket_Changed(ctx, ctx.Request.Number);
}

}  // namespace tw::operations
