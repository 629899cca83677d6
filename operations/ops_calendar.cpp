#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "operations/handler_texts.hpp"
#include "operations/ops_dated.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

namespace {

struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
};

// The day of a window end: its first eight digits read as YYYYMMDD and
// checked by Noon_Date. Failures are reported with Code and rethrown.
Day window_day(Client_Context_R& ctx, const UBS& text, const char* code) {
  try {
    const UBS digits = misc::Keep_Characters(text, "0123456789");
    if (digits.size() < 8) {
      throw Range_Error("Date “" + text + "” holds fewer than eight digits (ERR762)");
    }
    Day d{std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)),
          std::stoi(digits.substr(6, 2))};
    (void)dates::Noon_Date(d.year, d.month, d.day);
    return d;
  } catch (const std::exception& e) {
    if (ctx.Message_Handler) {
      ctx.Message_Handler->Handler_Message(
          Message_Level::ERROR,
          "Problem parsing date in Calendar_Search, got exception " + misc::Exception_Text(e) +
              " (" + code + ")",
          Message_Mode::FULL);
    }
    throw;
  }
}

UBS day_text(const Day& d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buffer;
}

// True when Value is a real calendar day written "%Y-%m-%d" between the
// texts First and Last (both included).
bool is_window_day(const UBS& value, const UBS& first, const UBS& last) {
  if (value.size() != 10 || value[4] != '-' || value[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (value[i] < '0' || value[i] > '9') return false;
  }
  if (value < first || value > last) return false;
  const int year = std::stoi(value.substr(0, 4));
  const int month = std::stoi(value.substr(5, 2));
  const int day = std::stoi(value.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && dates::Clamp_Day(year, month, day) == day;
}

// The value of the first property Key of T, empty when T has none.
UBS first_value(const Ticket& t, const OLS& key) {
  for (const Property& p : t.PROPERTIES) {
    if (p.KEY == key) return p.VALUE.str();
  }
  return {};
}

using Day_Rows = std::map<UBS, std::vector<std::pair<std::size_t, Date_Column>>>;

// Puts row Index on each window day that one of its three dates names, once
// per day, with the column of the first date (Deadline, Scheduled, Review)
// that names it.
void place_row(const Ticket& t, std::size_t index, const UBS& first, const UBS& last,
               Day_Rows& days) {
  static const OLS deadline = To_OLS("Deadline");
  static const OLS scheduled = To_OLS("Scheduled");
  static const OLS review = To_OLS("Review");
  const std::pair<UBS, Date_Column> dated[] = {
      {first_value(t, deadline), Date_Column::DT_DEADLINE},
      {first_value(t, scheduled), Date_Column::DT_SCHEDULED},
      {first_value(t, review), Date_Column::DT_REVIEW}};
  for (std::size_t i = 0; i < 3; ++i) {
    const UBS& value = dated[i].first;
    if (!is_window_day(value, first, last)) continue;
    bool placed_before = false;
    for (std::size_t j = 0; j < i; ++j) placed_before = placed_before || dated[j].first == value;
    if (!placed_before) days[value].emplace_back(index, dated[i].second);
  }
}

}  // namespace

void Calendar_Search(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR459")) return;
  silo_meta::Read(ctx);
  Fixup_Times_And_Search(ctx, false);
  const Selected_Tickets_Vectors rows = ticket_selection::Select_Tickets(ctx, true, false, true);
  const Day start = window_day(ctx, ctx.Response.From_Time, "ERR455");
  const Day end = window_day(ctx, ctx.Response.To_Time, "ERR456");
  const UBS first = day_text(start);
  const UBS last = day_text(end);

  Day_Rows days;
  for (std::size_t i = 0; i < rows.size(); ++i) place_row(rows[i].TH.T, i, first, last, days);
  for (const auto& [text, placed] : days) {
    Day_Tickets record;
    record.DATE = dates::Noon_Date(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                   std::stoi(text.substr(8, 2)));
    record.SELECTED_TICKETS.reserve(placed.size());
    for (const auto& [index, column] : placed) {
      Select_And_Sort& row = record.SELECTED_TICKETS.emplace_back(rows[index].TH);
      row.D_COLUMN = column;
    }
    ctx.Response.Dated_Tickets.push_back(std::move(record));
  }
}

}  // namespace tw::operations
