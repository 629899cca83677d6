/*
 * Runs ticket selections for the request and collects the results in the response. A listing
 * gathers rows, or tokens only, together with relation entries that are sorted once at the end; a
 * count runs one selection per key.
 */
#include "operations/ops_listing.hpp"

#include "operations/handler_texts.hpp"
#include "selection/ticket_relations.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

void Run_Selection(Client_Context_R& ctx, bool unsorted) {
  if (No_Active_Silo(ctx, "ERR134")) return;
  silo_meta::Read(ctx);
  ticket_selection::Selection_Options options;
  options.Unsorted = unsorted;
  // The command line's text shows less of a row than the web's pages and
  // exports.
  options.Text_Rows = ctx.Request.Via == Interface_Kind::CLI;
  options.Packed_Rows = ctx.Request.Packed_Rows && !options.Text_Rows;
  Operation_Response& response = ctx.Response;
  if (ctx.Request.Token_Only) {
    // Packed_Rows was settled above from the interface, so on the command line it stays off for
    // tokens too.
    options.Text_Rows = false;
    response.Selected_Tokens =
        ticket_selection::Token_Rows(ctx, options, [&](Property_Vectors& properties) {
          ticket_relations::Get_Relations(ctx, properties, response.Ticket_Relation_Data, true);
        });
    // Entries arrive ticket by ticket, so they can be sorted only after the last row.
    ticket_relations::trv_sorting::Sort(response.Ticket_Relation_Data);
    return;
  }
  ticket_selection::Row_Visit relations;
  relations.Wants = [](const Select_And_Sort& row) {
    return ticket_relations::Has_Relation_Keys(row.T.PROPERTIES);
  };
  relations.Visit = [&](Select_And_Sort& row) {
    ticket_relations::Get_Relations(ctx, row.T.PROPERTIES, response.Ticket_Relation_Data, true);
  };
  ticket_selection::Append_Selected(ctx, options, response.Selected, relations);
  ticket_relations::trv_sorting::Sort(response.Ticket_Relation_Data);
}

void Count_Selection(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR277")) return;
  silo_meta::Read(ctx);
  const ticket_selection::Selection_Options options;
  for (const UBS& key : ctx.Request.Search_Keys) {
    // The selection takes its key from the request, so each key is put there before its run.
    ctx.Request.Search_Key = key;
    ctx.Response.Selected_By_Key.push_back(ticket_selection::Select_Ticket_Numbers(ctx, options));
  }
}

}  // namespace tw::operations
