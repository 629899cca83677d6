/*
 * Lets worker threads consider tickets without sending messages, then sends what they kept from
 * one thread in ticket order. The handler of a worker context appends to the log last named by
 * Keep_In, and Send_In_Ticket_Order merges the logs through a heap holding one cursor for each
 * unfinished log. The merge takes no lock and may reorder the marks in place, so the workers must
 * have finished with their logs.
 */
#include "selection/worker_context.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

namespace tw::ticket_selection {

Worker_Context_R::Worker_Context_R(const Client_Context_R& from) {
  Copy_For_Worker(*this, from);
  if (!from.Message_Handler) return;
  auto keeping = std::make_shared<Message_R>();
  keeping->Set_Level(from.Message_Handler->Level());
  // The handler holds this object's address, so the context must stay in place while the handler
  // is used. It looks at kept_ for each message, so Keep_In can switch logs without a new handler.
  keeping->Keep_Messages([this](Message_Level level, std::string_view text, Message_Mode mode) {
    if (kept_ != nullptr) kept_->push_back({level, UBS(text), mode});
  });
  Message_Handler = std::move(keeping);
}

namespace {

using Mark = Part_Log::Ticket_Mark;

bool by_number(const Mark& a, const Mark& b) { return a.Number < b.Number; }

}  // namespace

void Send_In_Ticket_Order(Client_Context_R& ctx, std::vector<Part_Log>& logs,
                          const std::function<void()>& each_ticket) {
  for (Part_Log& log : logs) {
    if (!std::is_sorted(log.Tickets.begin(), log.Tickets.end(), by_number)) {
      // Only the marks move. Each finds its messages by First and Count, so the message list must
      // keep its order.
      std::stable_sort(log.Tickets.begin(), log.Tickets.end(), by_number);
    }
  }
  // The next mark of each log, merged by number (ties: the lower part first).
  struct Cursor {
    std::size_t Part;
    std::size_t Index;
  };
  // The standard heap functions put the greatest element on top, so this says whether a comes
  // later than b, which brings the earliest mark to the top. Logs with tickets 3, 7 and 5 are sent
  // as 3, 5, 7.
  const auto after = [&logs](const Cursor& a, const Cursor& b) {
    const Mark& x = logs[a.Part].Tickets[a.Index];
    const Mark& y = logs[b.Part].Tickets[b.Index];
    if (y.Number < x.Number) return true;
    if (x.Number < y.Number) return false;
    return b.Part < a.Part;
  };
  std::vector<Cursor> heap;
  for (std::size_t p = 0; p < logs.size(); ++p) {
    if (!logs[p].Tickets.empty()) heap.push_back({p, 0});
  }
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    // Moves the earliest cursor to the back of the vector, where it can be advanced in place; it
    // is then pushed into the heap again, or removed once its log is used up.
    std::pop_heap(heap.begin(), heap.end(), after);
    Cursor& next = heap.back();
    const Part_Log& log = logs[next.Part];
    const Mark& mark = log.Tickets[next.Index];
    for (std::size_t m = mark.First; m < mark.First + mark.Count; ++m) {
      const Kept_Message& kept = log.Messages[m];
      ctx.Message(kept.Level, kept.Text, kept.Mode);
    }
    if (mark.Failure) std::rethrow_exception(mark.Failure);
    if (each_ticket) each_ticket();
    if (++next.Index < log.Tickets.size()) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
}

}  // namespace tw::ticket_selection
