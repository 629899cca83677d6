/*
 * Routes helper messages through one process-wide atomic pointer, which starts at a link that
 * forwards to the two real senders. Current reads the pointer, and a Scoped_Helper_Link swaps it
 * and later restores what it found.
 */
#include "web/server/helper_link.hpp"

#include <atomic>

#include "web/server/rivazu_send.hpp"
#include "web/server/rivazu_send_wait.hpp"

namespace tw::helper_link {

namespace {

class Real_Link final : public Helper_Link {
 public:
  void Send(const rivazu_comms::Rivazu_Message& message) override {
    rivazu_send::Rivazu_Send(message);
  }
  rivazu_comms::Rivazu_Reply Send_Wait(const rivazu_comms::Rivazu_Message& message,
                                       std::chrono::milliseconds wait) override {
    return rivazu_send_wait::Rivazu_Send_Wait(message, wait);
  }
};

// Both are initialised at compile time, so Current works even during the start-up of other static
// objects.
constinit Real_Link real_link;
constinit std::atomic<Helper_Link*> in_use{&real_link};

}  // namespace

Helper_Link& Real() { return real_link; }

Helper_Link& Current() { return *in_use.load(std::memory_order_acquire); }

// Nested replacements must end in reverse order, since each one puts back the link it found.
Scoped_Helper_Link::Scoped_Helper_Link(Helper_Link& replacement)
    : previous_(in_use.exchange(&replacement, std::memory_order_acq_rel)) {}

Scoped_Helper_Link::~Scoped_Helper_Link() { in_use.store(previous_, std::memory_order_release); }

}  // namespace tw::helper_link
