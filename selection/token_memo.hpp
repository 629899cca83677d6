// A memo of token selections (ticket_selection::Token_Rows) over the
// running search cache without its stamp check: the polls of every open list
// page ask the same selection again and again, and its answer stays the same
// until a record of the cache, the configuration or the asking user changes.
//
// A memo entry holds what the selection gave (rows in order, the styled
// properties of the rows that hold a relation key, the counts) under the
// whole of what decided it: the cache's Change_Stamp, the configuration's
// Generation, the user, the message threshold, the parsed search key (with
// its dates made absolute by the parse), the sort rule's text and the
// selection's options. Entries are made only from selections that sent no
// message while considering tickets, so that giving an entry back sends
// exactly the messages of the selection around it. Stamps only move
// forward: storing under a new stamp drops every entry of an older one.
//
// The memo is bounded (entries and rows held); the least recently used
// entry goes first. One per process, a monitor: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/message_handler.hpp"
#include "core/operation_model.hpp"
#include "core/search_types.hpp"
#include "core/string_types.hpp"

namespace tw::token_memo {

struct Memo_Key {
  std::uint64_t Change_Stamp = 0;
  std::uint64_t Config_Generation = 0;
  UBS User;
  Message_Level Level = Message_Level::VERBOSE;
  Parsed_Search_Key Key;
  UBS Sort_Order;
  bool Unsorted = false;
  bool Skip_Permission_Checks = false;
  bool Need_Read_Permission = false;
  std::size_t Records_Per_Worker = 0;
  bool operator==(const Memo_Key&) const = default;
};

struct Memo_Rows {
  Token_Row_Vectors Rows;
  // The styled properties of each row that holds a relation key, by the
  // row's place, in row order.
  std::vector<std::pair<std::size_t, Property_Vectors>> Relations;
  std::int32_t Considered = 0;
  std::int32_t Invalid_Count = 0;
};

// The entry stored under Key, or null.
std::shared_ptr<const Memo_Rows> Find(const Memo_Key& key);

// Stores Rows under Key (replacing an entry of the same key), drops the
// entries of other change stamps and configuration generations, then the
// least recently used ones while the memo holds more than its bounds. An
// entry larger than the bounds is not stored.
void Store(const Memo_Key& key, std::shared_ptr<const Memo_Rows> rows);

// For tests: drops every entry; how many entries are held.
void Clear();
std::size_t Entries();

}  // namespace tw::token_memo
