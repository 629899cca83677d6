// Whole seconds since a fixed epoch, the clock of lock-state timestamps. The
// epoch is 1901-01-01 00:00 in the local time zone, fixed once per process
// (by Lock_Epoch at start-up, or else at its first use) and never changed.
// Thread-safe: the epoch is computed under a once-only guard.
#pragma once

#include <cstdint>

#include "core/local_time.hpp"

namespace tw::misc_calendar {

// Fixes the epoch now, from the current local time zone. Later calls do
// nothing.
void Lock_Epoch();

// The epoch: 1901-01-01 00:00 local time as it was fixed.
Time Epoch();

// Whole seconds from the epoch to T, to the nearest second (halves away from
// zero); leap seconds are not counted. T before the epoch raises Range_Error.
std::int64_t Seconds_Since_Epoch(Time t);

// Seconds_Since_Epoch of the current time.
std::int64_t Current_Seconds_Since_Epoch();

}  // namespace tw::misc_calendar
