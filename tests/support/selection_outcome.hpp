// What a selection gave and sent, for the tests that compare two ways of
// selecting (one thread and many, indexed and full visits): rows, token
// rows, numbers, the invalid count, the messages with their durations made
// "#", and the failure's text.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/message_handler.hpp"
#include "core/operation_model.hpp"
#include "selection/cache/packed_record.hpp"
#include "selection/sort_types.hpp"

namespace tw::test {

struct Selection_Outcome {
  Selected_Tickets_Vectors Rows;
  Token_Row_Vectors Tokens;
  TNS_Vectors Numbers;
  std::int32_t Invalid = 0;
  std::vector<std::string> Messages;  // "<label> <text>", times as "#"
  std::string Failure;
  bool operator==(const Selection_Outcome&) const = default;
};

// The stored messages of Ctx's handler as "<label> <text>", each
// "<duration> seconds" made "# seconds"; the handler is empty afterwards.
inline std::vector<std::string> Messages_Of(Client_Context_R& ctx) {
  static const std::regex seconds(R"(\S+ seconds)");
  std::vector<std::string> out;
  for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
    out.push_back(std::string(Level_Labels[static_cast<int>(m.D)]) + " " +
                  std::regex_replace(m.G, seconds, "# seconds"));
  }
  return out;
}

// Row as the whole row it stands for when it keeps its record's bytes: its
// ticket with the record's title and summary, and the record's history
// items; without the bytes of the record it was made from.
inline Select_And_Sort Whole_Row(const Select_And_Sort& row) {
  Select_And_Sort whole = row;
  whole.RECORD.clear();
  if (row.PACKED.empty()) return whole;
  TCR record;
  search_cache::Unpack_Bytes(row.PACKED, record);
  whole.PACKED.clear();
  whole.T.TITLE = record.T.TITLE;
  whole.T.SUMMARY = record.T.SUMMARY;
  whole.H_FIRST = record.H_FIRST;
  whole.H_LAST = record.H_LAST;
  return whole;
}

inline void Make_Rows_Whole(Selected_Tickets_Vectors& rows) {
  for (Selected_Ticket& row : rows) row.TH = Whole_Row(row.TH);
}

}  // namespace tw::test
