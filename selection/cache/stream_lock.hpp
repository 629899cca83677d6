// The silo lock of a walk over every bucket file (Cache_T::Stream,
// Cache_T::Stream_Numbers): the reader lock, taken in a context of its own
// (the caller's silo, program name and message handler) unless the caller's
// context holds a lock already. It keeps a writeback from replacing some
// bucket files while the others are read, and lets the tickets of a damaged
// bucket be read from their files. Taken before the cache's monitor; used
// by the thread that uses the caller's context.
#pragma once

#include <optional>

#include "core/context.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_scope.hpp"

namespace tw::search_cache {

class Stream_Lock {
 public:
  explicit Stream_Lock(Context_Base_R& ctx) : ctx_(ctx) {
    if (inner_lock::ops::Have_Lock(ctx)) return;
    local_.Copy_Silo_Info(ctx);
    local_.Program_Name = ctx.Program_Name;
    if (ctx.Message_Handler) local_.Attach_Message_Handler_From(ctx);
    lock_.emplace(local_, inner_lock::Scoped_Silo_Lock::Kind::READER, "Iterate prereq");
  }
  Stream_Lock(const Stream_Lock&) = delete;
  Stream_Lock& operator=(const Stream_Lock&) = delete;

  // The context that holds the lock.
  const Context_Base_R& Locked() const { return lock_ ? local_ : ctx_; }
  // Gives back the lock taken here, if any.
  void Release() { lock_.reset(); }

 private:
  Context_Base_R& ctx_;
  Context_Base_R local_;
  std::optional<inner_lock::Scoped_Silo_Lock> lock_;
};

}  // namespace tw::search_cache
