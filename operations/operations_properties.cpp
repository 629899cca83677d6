/*
 * Edits the key/value pairs of a ticket in memory and moves repeating dates forward.
 * Reopen_For_Repeats turns a closing status into Open and calls Repeats_Auto_Change for each date
 * key, which works out the next date and swaps it in through Replace_Property, so an automatic
 * change follows the same path as a plain edit. Add_Property, Remove_Property and Replace_Property
 * look pairs up with find_pair and pass a history item to Record_History only after the list has
 * really changed.
 */
#include "operations/operations_properties.hpp"

#include <algorithm>
#include <memory>

#include "core/dates.hpp"
#include "core/message_handler.hpp"
#include "operations/ticket_change.hpp"

namespace tw::operations {

namespace {

// Gives end() when no pair matches. The iterator is good only until the next erase or push_back on
// the same list.
Property_Vectors::iterator find_pair(Property_Vectors& properties, const Property& pair) {
  return std::find(properties.begin(), properties.end(), pair);
}

void warn(Client_Context_R& ctx, std::string_view text) {
  ctx.Message(Message_Level::WARNING, text, Message_Mode::NONE);
}

void report(Client_Context_R& ctx, std::string_view text) {
  ctx.Message(Message_Level::INFORMATION, text, Message_Mode::NONE);
}

MLS added_text(const OLS& key, const OLS& value) {
  return To_MLS("Added property “" + key + "”:“" + value + "”");
}

MLS removed_text(const OLS& key, const OLS& value) {
  return To_MLS("Removed property “" + key + "”:“" + value + "”");
}

}  // namespace

void Add_Property(Client_Context_R& ctx, Ticket& ticket, const OLS& key, const OLS& value) {
  Property pair{key, value};
  // Key and value must both match, so one key may hold several values: (Color, red) and (Color,
  // blue) can stand side by side.
  if (find_pair(ticket.PROPERTIES, pair) != ticket.PROPERTIES.end()) {
    warn(ctx, "Key/value already present, ignoring (WRN156)");
    return;
  }
  ticket.PROPERTIES.push_back(pair);
  Record_History(ctx, ticket, Change_Type::PROPERTY_CHANGE, added_text(key, value));
}

void Remove_Property(Client_Context_R& ctx, Ticket& ticket, const OLS& key, const OLS& value,
                     bool warn_if_missing) {
  auto it = find_pair(ticket.PROPERTIES, Property{key, value});
  if (it == ticket.PROPERTIES.end()) {
    if (warn_if_missing) warn(ctx, "Key/value not present, ignoring (WRN157)");
    return;
  }
  ticket.PROPERTIES.erase(it);
  Record_History(ctx, ticket, Change_Type::PROPERTY_CHANGE, removed_text(key, value));
}

void Replace_Property(Client_Context_R& ctx, Ticket& ticket, const OLS& key, const OLS& old_value,
                      const OLS& new_value) {
  Property_Vectors& properties = ticket.PROPERTIES;
  auto old_it = find_pair(properties, Property{key, old_value});
  // Kept as a flag because old_it is no longer usable after the erase below, while the later steps
  // still choose their history item by it.
  bool old_present = old_it != properties.end();
  // Leaves before the erase; otherwise an unchanged pair would move to the end of the list and be
  // recorded as replaced.
  if (old_present && old_value == new_value) {
    warn(ctx, "Key/value already present, ignoring (WRN153)");
    return;
  }
  if (old_present) {
    properties.erase(old_it);
  } else {
    warn(ctx, "Key/value not present, ignoring (WRN154)");
  }
  Property new_pair{key, new_value};
  // Searched after the erase, so only the remaining pairs count. With (A,1) and (A,2), replacing 1
  // by 2 drops the first, finds the second and ends with a single (A,2), which is a removal and
  // not a replacement.
  if (find_pair(properties, new_pair) != properties.end()) {
    warn(ctx, "Key/value already present, ignoring (WRN155)");
    if (old_present) {
      Record_History(ctx, ticket, Change_Type::PROPERTY_CHANGE, removed_text(key, old_value));
    }
    return;
  }
  properties.push_back(new_pair);
  if (old_present) {
    Record_History(ctx, ticket, Change_Type::PROPERTY_CHANGE,
                   To_MLS("Replaced property value for key “" + key + "”, was “" + old_value +
                          "”, now “" + new_value + "”"));
  } else {
    Record_History(ctx, ticket, Change_Type::PROPERTY_CHANGE, added_text(key, new_value));
  }
}

void Repeats_Auto_Change(Client_Context_R& ctx, std::string_view key, Ticket& ticket) {
  Repeats_Auto_Change(ctx, key, ticket, Clock_Now());
}

void Repeats_Auto_Change(Client_Context_R& ctx, std::string_view key, Ticket& ticket, Time now) {
  OLS date_key = To_OLS(key);
  OLS repeat_key = To_OLS(date_key + "_Repeats");
  // The silent return lets Reopen_For_Repeats call this for all its date keys without checking
  // which of them repeat.
  if (!Has_Property(ticket.PROPERTIES, repeat_key)) return;
  if (!Has_Property(ticket.PROPERTIES, date_key)) {
    warn(ctx, "This ticket has property " + date_key + "_Repeats but doesn't have " + date_key +
                  " property.");
    return;
  }
  // Own copies, since Replace_Property erases the pair that holds the current date while the old
  // text is still needed for the report.
  OLS current = Get_Property(ticket.PROPERTIES, date_key).VALUE;
  OLS rule = Get_Property(ticket.PROPERTIES, repeat_key).VALUE;
  // A context without a handler still needs one for the date parser's reports.
  Message_Handler handler =
      ctx.Message_Handler ? ctx.Message_Handler : std::make_shared<Message_R>();
  // Computed ahead of the first history item, so an exception here leaves neither a record nor a
  // changed date for this key.
  OLS next = dates::Next_Repeat_Date(*handler, current, rule, now);
  Record_History(ctx, ticket, Change_Type::STATUS_CHANGE,
                 To_MLS("Auto-change “" + date_key + "” due to _Repeats property"));
  Replace_Property(ctx, ticket, date_key, current, next);
  report(ctx, "Changed property " + date_key + " from " + current + " to " + next +
                  " due to _Repeats rule");
}

bool Reopen_For_Repeats(Client_Context_R& ctx, Ticket& ticket, Status& new_status) {
  return Reopen_For_Repeats(ctx, ticket, new_status, Clock_Now());
}

bool Reopen_For_Repeats(Client_Context_R& ctx, Ticket& ticket, Status& new_status, Time now) {
  if (new_status != Status::DONE && new_status != Status::CANCELLED &&
      new_status != Status::GAVEUP) {
    return false;
  }
  constexpr std::string_view k_date_keys[] = {"Scheduled", "Deadline", "Review"};
  // The repeat rule alone is enough: a ticket with Review_Repeats but no Review is still
  // re-opened, and Repeats_Auto_Change then only warns about that key.
  bool repeats = std::any_of(std::begin(k_date_keys), std::end(k_date_keys), [&](auto key) {
    return Has_Property(ticket.PROPERTIES, To_OLS(UBS(key) + "_Repeats"));
  });
  if (!repeats) return false;
  report(ctx, "Re-opening this ticket due to _Repeats property.");
  new_status = Status::OPEN;
  Record_History(ctx, ticket, Change_Type::STATUS_CHANGE,
                 To_MLS("Auto-changed status to “" + UBS(status_text(Status::OPEN)) +
                        "” due to _Repeats property"));
  // One value of now serves all the keys, so a run across midnight cannot count them from
  // different days.
  for (std::string_view key : k_date_keys) Repeats_Auto_Change(ctx, key, ticket, now);
  return true;
}

}  // namespace tw::operations
