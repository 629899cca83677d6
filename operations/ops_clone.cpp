/*
 * Copies a ticket in three steps that creation calls in order: gather, build, link. The plan holds
 * the records read in the first step, and linking edits and stores those same records instead of
 * reading them again, so the exclusive lock has to last from the first step to the last. Each step
 * classifies the source's properties anew to decide which are copied and which lead to a related
 * ticket.
 */
#include "operations/ops_clone.hpp"

#include "operations/operations_properties.hpp"
#include "operations/ticket_change.hpp"
#include "selection/acl.hpp"
#include "silo/rules/properties.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::operations {

namespace {

properties::Special_Property_Flags classify(const Property& p, OLS& key, OLS& inverse) {
  // Classification may rewrite the key it is given, so it works on a copy and the plan's
  // properties stay as read.
  key = p.KEY;
  return properties::Is_Special_Property(key, inverse);
}

void store_and_note(Client_Context_R& ctx, const Ticket& item) {
  Store_Ticket(ctx, item);
  Note_Ticket_Changed(ctx, item.NUMBER);
}

}  // namespace

Clone_Plan Plan_Clone(Client_Context_R& ctx) {
  Clone_Plan plan;
  Ticket source = Read_Existing_Ticket(ctx, ctx.Request.Other_Ticket);
  acl::Require_Ticket_Permission(ctx, source, ACL_Permission::ACL_READ);
  plan.Source_Number = source.NUMBER;
  plan.Source_Properties = source.PROPERTIES;
  // The number and properties are copied out first because this moves the record into the map.
  plan.Tickets.emplace(source.NUMBER, std::move(source));
  for (const Property& p : plan.Source_Properties) {
    OLS key, inverse;
    const auto flags = classify(p, key, inverse);
    if (flags.Skip_On_Clone || !flags.Two_Tickets) continue;
    const TNS target = To_TNS(p.VALUE);
    // Relations that name the same ticket, or the source itself, share one record. A ticket that
    // does not exist is left out, which is how Link_Clone knows to warn.
    if (plan.Tickets.contains(target) || !ticket_ops::Ticket_Exists(ctx, target)) continue;
    Ticket related;
    ticket_ops::Read(ctx, target, related);
    plan.Tickets.emplace(target, std::move(related));
  }
  return plan;
}

Ticket Build_Clone(const Client_Context_R& ctx, const Clone_Plan& plan, const TNS& number) {
  const Ticket& source = plan.Tickets.at(plan.Source_Number);
  const OLS user = ctx.User_ID();
  Ticket clone;
  clone.NUMBER = number;
  clone.TITLE = source.TITLE;
  clone.SUMMARY = source.SUMMARY;
  clone.STATUS = Status::NNEW;
  clone.TAGS = source.TAGS;
  clone.PROPERTIES.push_back({To_OLS("Opened_by"), user});
  clone.ENTRIES.push_back({To_MLS("Cloned summary:\n" + source.SUMMARY.str()), 1, user, false});
  for (const Property& p : plan.Source_Properties) {
    OLS key, inverse;
    if (!classify(p, key, inverse).Skip_On_Clone) clone.PROPERTIES.push_back(p);
  }
  clone.PROPERTIES.push_back({To_OLS("Cloned_From"), To_OLS(plan.Source_Number)});
  return clone;
}

void Link_Clone(Client_Context_R& ctx, Clone_Plan& plan, const TNS& number) {
  for (const Property& p : plan.Source_Properties) {
    OLS key, inverse;
    const auto flags = classify(p, key, inverse);
    if (flags.Skip_On_Clone || !flags.Two_Tickets) continue;
    auto related = plan.Tickets.find(To_TNS(p.VALUE));
    if (related == plan.Tickets.end()) {
      ctx.Message(Message_Level::WARNING,
                  "Skipping relation " + key + "=" + p.VALUE +
                      " because the referenced ticket does not appear to exist (WRN499)");
      continue;
    }
    Add_Property(ctx, related->second, inverse, To_OLS(number));
    // Stored after each pair, so two relations naming one ticket write it twice, the second time
    // on top of the first change.
    store_and_note(ctx, related->second);
  }
  Ticket& source_record = plan.Tickets.at(plan.Source_Number);
  Add_Property(ctx, source_record, To_OLS("Cloned_To"), To_OLS(number));
  store_and_note(ctx, source_record);
}

}  // namespace tw::operations
