/*
 * Small text helpers for operation handlers, plus a silo test that sends the error itself, so a
 * handler only has to return when it yields true.
 */
#include "operations/handler_texts.hpp"

#include <string>

#include "operations/operation_table.hpp"

namespace tw::operations {

UBS Number_Image(std::int64_t n) { return " " + std::to_string(n); }

std::string_view Flag_Image(bool flag) { return flag ? "TRUE" : "FALSE"; }

UBS Operation_And_Interface(const Client_Context_R& ctx) {
  // The interface value serves as an index, so the image table must keep the order of the
  // enumeration.
  return UBS(Operation_Image(ctx.Request.Operation)) + " and interface " +
         UBS(Interface_Kind_Images[static_cast<int>(ctx.Request.Via)]);
}

bool No_Active_Silo(Client_Context_R& ctx, std::string_view code) {
  if (ctx.Silo_Set) return false;
  ctx.Message(Message_Level::ERROR, "Need an active silo! (" + std::string(code) + ")");
  return true;
}

}  // namespace tw::operations
