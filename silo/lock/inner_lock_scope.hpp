// A silo lock held for one scope: the lock module's way for code that needs
// the silo for a moment (reading the configuration, a ticket, the cache
// files) to lock and be sure to give the lock back, also when it raises.
//
// The scope takes the reader or exclusive lock of a context when it is made
// and gives it back when it ends (or at Release). It gives back only a lock
// that it took: when the context already held one, the lock services warn
// (or refuse) as usual and the scope leaves that lock to its owner. Used by
// the thread that uses the context.
#pragma once

#include <string_view>

#include "core/context.hpp"

namespace tw::inner_lock {

class Scoped_Silo_Lock {
 public:
  enum class Kind { READER, EXCLUSIVE };

  // Lock_Silo_R or Lock_Silo_X on Ctx with Reason; their failures pass on
  // (and then nothing is held by the scope).
  Scoped_Silo_Lock(Context_Base_R& ctx, Kind kind, std::string_view reason);
  // Release.
  ~Scoped_Silo_Lock();
  Scoped_Silo_Lock(const Scoped_Silo_Lock&) = delete;
  Scoped_Silo_Lock& operator=(const Scoped_Silo_Lock&) = delete;

  // Gives back the lock this scope took, when the context still holds it;
  // afterwards the scope holds nothing. Never raises (failures of the
  // release go to standard error, as Unlock_Silo writes them).
  void Release() noexcept;

 private:
  Context_Base_R& ctx_;
  bool owns_ = false;
};

}  // namespace tw::inner_lock
