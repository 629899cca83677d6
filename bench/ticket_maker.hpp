// Made-up but realistic tickets for benchmark silos. Every ticket is a pure
// function of a seed and its index, so silos made with the same seed are the
// same whatever the number of writer threads: a title of a few words, two or
// three tags, the properties "Priority" and "Component", a summary of about
// 700 characters in a few lines, one to three entries and a history of two to
// five items (created, one line per entry, and a status change when the
// status is no longer New). One ticket in a hundred (index 0, 100, 200, ...)
// carries the tag "hot" and the word "zebrafish" in its title; no other
// ticket has either. No state; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/local_time.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::bench {

// One history line to append, oldest first.
struct Made_History_Item {
  Change_Type Change = Change_Type::CREATED;
  OLS Who;
  MLS What;
  std::int32_t Num2 = 0;
  Time When;
};

struct Made_Ticket {
  Ticket T;
  std::vector<Made_History_Item> History;
};

// True for the tickets that carry the tag "hot" and "zebrafish" in the title.
bool Is_Hot(std::int64_t index);

// The ticket of Index (0 for the first) with the number Number. Its history
// starts within two years after 2023-01-02 and stays in time order.
Made_Ticket Make_Ticket(std::uint64_t seed, std::int64_t index, const TNS& number);

}  // namespace tw::bench
