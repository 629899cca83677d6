// The context of one worker thread of a parallel selection, and what it keeps
// of the messages that considering tickets sends, so that the selection's
// caller can send them in ticket order once every worker is done: the output
// is then what one thread considering the tickets in that order would send.
//
// A worker context is a copy of the caller's (Copy_For_Worker) with a handler
// of its own, at the caller's threshold, that keeps every message it takes
// (also those that code sends to the handler directly); it is used by its
// worker thread alone. Each part of the work (a bucket file, a range of the
// cache) keeps its messages in a log of its own. Sending the logs runs on the
// caller's thread after the workers have ended.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::ticket_selection {

// One message sent through a worker context, kept to be sent later.
struct Kept_Message {
  Message_Level Level = Message_Level::RESPONSE;
  UBS Text;
  Message_Mode Mode = Message_Mode::NONE;
};

// What was kept of one part of a selection, ticket by ticket in the order
// the tickets were considered.
struct Part_Log {
  struct Ticket_Mark {
    TNS Number;
    std::size_t First = 0;       // its messages: Messages[First] onwards,
    std::size_t Count = 0;       // Count of them
    std::exception_ptr Failure;  // considering it failed with this
  };
  std::vector<Ticket_Mark> Tickets;
  std::vector<Kept_Message> Messages;
};

class Worker_Context_R : public Client_Context_R {
 public:
  // A copy of From (Copy_For_Worker) whose handler keeps messages. Without a
  // handler in From, it has none either and every message is dropped, as
  // From would drop it.
  explicit Worker_Context_R(const Client_Context_R& from);

  // Where the kept messages go from now on (a part's log, which must outlive
  // the use); before the first call they are dropped.
  void Keep_In(std::vector<Kept_Message>& messages) { kept_ = &messages; }

 private:
  std::vector<Kept_Message>* kept_ = nullptr;
};

// Sends the kept messages of Logs through Ctx, ticket by ticket in ascending
// ticket-number order (the order of the search cache's records; marks of one
// number in part order, then in the order considered), each ticket's
// messages in the order kept, and after each ticket calls Each_Ticket (when
// given). At the first ticket whose considering failed, sends its messages
// and rethrows its failure: nothing after it is sent and Each_Ticket is not
// called for it, as one thread would have stopped there. Sorts the marks of
// each log by number (stable).
void Send_In_Ticket_Order(Client_Context_R& ctx, std::vector<Part_Log>& logs,
                          const std::function<void()>& each_ticket);

}  // namespace tw::ticket_selection
