#include "web/api/answer_budget.hpp"

#include <algorithm>

#include "core/byte_budget.hpp"

namespace tw::web_api::answer_budget {

namespace {

byte_budget::Byte_Budget& the_budget() {
  static byte_budget::Byte_Budget budget(Default_Most);
  return budget;
}

// A share of Bytes already taken, given back when its last copy goes.
Share taken_share(std::uint64_t bytes) {
  return Share(static_cast<const void*>(&the_budget()),
               [bytes](const void*) { the_budget().Give_Back(bytes); });
}

}  // namespace

void Set_Most(std::uint64_t bytes) { the_budget().Set_Most(std::max(bytes, Answer_Share_Bytes)); }

Share Try_Take(std::uint64_t bytes) {
  const std::uint64_t share = the_budget().Try_Take(bytes);
  if (share == 0) return nullptr;
  return taken_share(share);
}

Listing_Shares Try_Take_Listing() {
  const std::uint64_t taken = the_budget().Try_Take(Answer_Share_Bytes + Selection_Share_Bytes);
  if (taken == 0) return {};
  // A budget smaller than both shares was taken whole: the answer keeps
  // what its own share would be.
  const std::uint64_t answer = std::min(taken, Answer_Share_Bytes);
  return {taken_share(answer), taken_share(taken - answer)};
}

std::uint64_t Held() { return the_budget().Held(); }

}  // namespace tw::web_api::answer_budget
