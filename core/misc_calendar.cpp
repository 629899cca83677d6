/*
 * Turns times into whole seconds counted from an epoch that is computed once.
 */
#include "core/misc_calendar.hpp"

#include "core/errors.hpp"

namespace tw::misc_calendar {

void Lock_Epoch() { (void)Epoch(); }

Time Epoch() {
  static const Time epoch = local_time::Join(1901, 1, 1, 0, 0, 0);
  return epoch;
}

std::int64_t Seconds_Since_Epoch(Time t) {
  using namespace std::chrono;
  microseconds d = t - Epoch();
  if (d.count() < 0) throw Range_Error("Seconds_Since_Epoch: time before the epoch");
  // Adding half a second before the division rounds: 1499999 microseconds give 1, 1500000 give 2.
  return (d.count() + 500000) / 1000000;
}

std::int64_t Current_Seconds_Since_Epoch() { return Seconds_Since_Epoch(Clock_Now()); }

}  // namespace tw::misc_calendar
