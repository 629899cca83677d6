/*
 * Ties a silo lock to a scope and unlocks at its end.
 */
#include "silo/lock/inner_lock_scope.hpp"

#include "silo/lock/inner_lock.hpp"

namespace tw::inner_lock {

Scoped_Silo_Lock::Scoped_Silo_Lock(Context_Base_R& ctx, Kind kind, std::string_view reason)
    : ctx_(ctx) {
  // Asked before locking, since afterwards a lock just taken would look like an old one.
  const bool held_before = ops::Have_Lock(ctx);
  if (kind == Kind::READER) {
    ops::Lock_Silo_R(ctx, reason);
  } else {
    ops::Lock_Silo_X(ctx, reason);
  }
  owns_ = !held_before;
}

Scoped_Silo_Lock::~Scoped_Silo_Lock() { Release(); }

void Scoped_Silo_Lock::Release() noexcept {
  if (!owns_) return;
  owns_ = false;
  if (ops::Have_Lock(ctx_)) ops::Unlock_Silo(ctx_);
}

}  // namespace tw::inner_lock
