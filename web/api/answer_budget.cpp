#include "web/api/answer_budget.hpp"

#include <algorithm>

#include "core/byte_budget.hpp"

namespace tw::web_api::answer_budget {

namespace {

byte_budget::Byte_Budget& the_budget() {
  static byte_budget::Byte_Budget budget(Default_Most);
  return budget;
}

}  // namespace

void Set_Most(std::uint64_t bytes) { the_budget().Set_Most(std::max(bytes, Answer_Share_Bytes)); }

Share Try_Take() {
  const std::uint64_t share = the_budget().Try_Take(Answer_Share_Bytes);
  if (share == 0) return nullptr;
  return Share(static_cast<const void*>(&the_budget()),
               [share](const void*) { the_budget().Give_Back(share); });
}

std::uint64_t Held() { return the_budget().Held(); }

}  // namespace tw::web_api::answer_budget
