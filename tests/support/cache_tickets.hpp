// Sample tickets and cache records for the search cache tests: a record made
// in memory from a number and a size, and a ticket written to a silo with its
// history (the context must hold the exclusive lock).
#pragma once

#include <string>

#include "core/context.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "selection/cache/cache_records.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::test {

// Number, title "Title of <n>", summary "Summary of <n>\n", status Open,
// Size tags "tag0".. and Size properties "Key<i>"="Value<i>"; history items
// and counts made up from Size.
inline TCR Sample_Record(const std::string& number, int size) {
  TCR r;
  r.T.NUMBER = To_TNS(number);
  r.T.TITLE = To_OLS("Title of " + number);
  r.T.SUMMARY = To_MLS("Summary of " + number + "\n");
  r.T.STATUS = Status::OPEN;
  for (int i = 0; i < size; ++i) {
    r.T.TAGS.push_back(To_OLS("tag" + std::to_string(i)));
    r.T.PROPERTIES.push_back(
        {To_OLS("Key" + std::to_string(i)), To_OLS("Value" + std::to_string(i))});
  }
  r.H_FIRST.TIMESTAMP_8601 = "2024-01-01 10:00:00";
  r.H_FIRST.WHO = To_OLS("alice");
  r.H_FIRST.WHAT = To_MLS("made " + number);
  r.H_LAST = r.H_FIRST;
  r.H_LAST.CHANGE = Change_Type::OTHER;
  r.H_LAST.NUM2 = size;
  r.E_COUNT = size;
  r.A_COUNT = size / 2;
  r.H_COUNT = size + 1;
  r.T_TIMESTAMP = 1700000000 + size;
  r.H_TIMESTAMP = 1700000001 + size;
  return r;
}

// Writes the ticket of Sample_Record(Number, 1) with Title and the history:
// History items, the first "created", the others "other" (an empty history
// file when History is 0). Returns the ticket written.
inline Ticket Write_Sample_Ticket(const Context_Base_R& ctx, const std::string& number, int history,
                                  const std::string& title = "") {
  Ticket t = Sample_Record(number, 1).T;
  if (!title.empty()) t.TITLE = To_OLS(title);
  ticket_ops::Write_Ticket(ctx, t);
  const UBS path = paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, t.NUMBER);
  misc::Write_Whole_File_Binary(path, "");
  for (int i = 0; i < history; ++i) {
    ticket_ops::Append_History(ctx, t.NUMBER, i == 0 ? Change_Type::CREATED : Change_Type::OTHER,
                               To_OLS("alice"), To_MLS("change " + std::to_string(i)));
  }
  return t;
}

}  // namespace tw::test
