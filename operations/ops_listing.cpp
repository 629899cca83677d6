#include "operations/ops_listing.hpp"

#include "selection/ticket_selection.hpp"
#include "silo/silo_meta.hpp"
#include "tickets/ticket_relations.hpp"

namespace tw::operations {

void Run_Selection(Client_Context_R& ctx, bool unsorted) {
  if (!ctx.Silo_Set) {
    ctx.Message(Message_Level::ERROR, "Need an active silo! (ERR134)");
    return;
  }
  silo_meta::Read(ctx);
  Selected_Tickets_Vectors rows = ticket_selection::Select_Tickets(ctx, unsorted, false, false);
  Operation_Response& response = ctx.Response;
  response.Selected.reserve(response.Selected.size() + rows.size());
  for (Selected_Ticket& row : rows) {
    ticket_relations::Get_Relations(ctx, row.TH.T.PROPERTIES, response.Ticket_Relation_Data, true);
    response.Selected.push_back(std::move(row.TH));
  }
  ticket_relations::trv_sorting::Sort(response.Ticket_Relation_Data);
}

void Count_Selection(Client_Context_R& ctx) {
  if (!ctx.Silo_Set) {
    ctx.Message(Message_Level::ERROR, "Need an active silo! (ERR277)");
    return;
  }
  silo_meta::Read(ctx);
  const ticket_selection::Selection_Options options;
  for (const UBS& key : ctx.Request.Search_Keys) {
    ctx.Request.Search_Key = key;
    ctx.Response.Selected_By_Key.push_back(ticket_selection::Select_Ticket_Numbers(ctx, options));
  }
}

}  // namespace tw::operations
