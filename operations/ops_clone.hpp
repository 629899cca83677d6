// The clone side of ticket creation: reading the source and the tickets its
// relation properties name (all before anything is written), building the
// clone in memory, and then giving each existing related ticket its inverse
// pair naming the clone and the source its Cloned_To pair, each written with
// its history line and cache update.
//
// Runs under the exclusive silo lock held by the caller of Create_Ticket.
#pragma once

#include <map>

#include "core/context.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

struct Clone_Plan {
  TNS Source_Number;
  Property_Vectors Source_Properties;  // as read, before any change
  std::map<TNS, Ticket> Tickets;       // the source and each existing related ticket
};

// Reads the source Request.Other_Ticket (ERR031 when missing), checks the
// user's read permission (Permission_Denied) and reads every existing ticket
// that one of its relation properties names (a value without letters or
// digits: ERR096). Writes nothing.
Clone_Plan Plan_Clone(Client_Context_R& ctx);

// The clone numbered Number, not yet written: the source's title, summary
// and tags, "Opened_by" the user, the entry "Cloned summary:\n<summary>",
// the source's properties but those not cloned, and "Cloned_From" the
// source. Changes nothing and sends no message.
Ticket Build_Clone(const Client_Context_R& ctx, const Clone_Plan& plan, const TNS& number);

// Links the clone numbered Number to the tickets of Plan: each existing
// ticket that a relation property of the source names gains its inverse key
// naming Number and is written; a missing one gives WARNING "Skipping
// relation K=V because the referenced ticket does not appear to exist
// (WRN499)". Then the source gains "Cloned_To" Number and is written.
void Link_Clone(Client_Context_R& ctx, Clone_Plan& plan, const TNS& number);

}  // namespace tw::operations
