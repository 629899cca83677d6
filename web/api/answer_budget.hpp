// The memory that a server's streamed answers (long listings sent part by
// part, web/api/streamed_answer.hpp) may hold together while their clients
// take them. Each streamed answer takes a fixed share, Answer_Share_Bytes
// (about what one holds, 3 to 5 MiB: two batches of parts ahead of its
// client, its rows and the threads' caches), before its first part is sent,
// and gives it back when it is sent or dropped; its selection takes a
// second share, Selection_Share_Bytes, until the answer is made. A listing
// whose shares do not fit is refused (the caller answers 503 with
// "Retry-After"), and every other request goes on. The budget is the server configuration's
// max_streamed_answers_mib (256 MiB unless set).
//
// Any thread; one process-wide budget.
#pragma once

#include <cstdint>
#include <memory>

namespace tw::web_api::answer_budget {

inline constexpr std::uint64_t Answer_Share_Bytes = std::uint64_t{6} << 20;
// What a listing's selection holds beside, while it selects and builds its
// rows (taken with the answer's share, given back once the answer is made):
// 150 requests for a 10,000-ticket listing at once held about 9 MiB more
// each while selecting than once streamed; with this share the server held
// at most 55 MiB past the budget (102 MiB beside the whole test suite; the
// documents give a margin of 128 MiB),
// and 21 such listings still start at once.
inline constexpr std::uint64_t Selection_Share_Bytes = std::uint64_t{6} << 20;
inline constexpr std::uint64_t Default_Most = std::uint64_t{256} << 20;

// The budget from now on (at least one share); shares taken stay.
void Set_Most(std::uint64_t bytes);

// One answer's share, given back when the last copy goes.
using Share = std::shared_ptr<const void>;

// A share of Bytes when it fits beside those taken; null otherwise.
Share Try_Take(std::uint64_t bytes = Answer_Share_Bytes);
// A listing's two shares, taken together when they fit beside those taken:
// its answer's (Answer_Share_Bytes) and its selection's
// (Selection_Share_Bytes); both null when they do not.
struct Listing_Shares {
  Share Answer;
  Share Selection;
};
Listing_Shares Try_Take_Listing();

// What the shares taken hold now (for tests).
std::uint64_t Held();

}  // namespace tw::web_api::answer_budget
