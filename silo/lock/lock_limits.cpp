/*
 * Hands out and replaces the limits as whole copies under one mutex, so no caller sees a
 * half-changed set.
 */
#include "silo/lock/lock_limits.hpp"

#include <mutex>

namespace tw::lock_limits {

namespace {

std::mutex limits_mutex;
Lock_Limits limits_in_force;

}  // namespace

Lock_Limits Current_Lock_Limits() {
  std::lock_guard lock(limits_mutex);
  return limits_in_force;
}

void Set_Lock_Limits_For_Testing(const Lock_Limits& limits) {
  std::lock_guard lock(limits_mutex);
  limits_in_force = limits;
}

// Leaves the locking to the setter, since std::mutex is not recursive.
void Reset_Lock_Limits_For_Testing() { Set_Lock_Limits_For_Testing(Lock_Limits{}); }

}  // namespace tw::lock_limits
