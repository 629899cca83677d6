// The handle through which a context gives back the silo lock it holds.
//
// Only the silo lock module (silo/lock/inner_lock) makes a non-empty handle: it
// puts one in the context when it first grants the context a lock, holding
// its own release function. Code outside that module never unlocks a silo
// by hand: the dispatcher releases the operation's lock through the handle
// (Release) when the operation returns normally or is refused before it
// touched a file (Change_Refused); a lock left by an operation that raised
// otherwise stays with the context and goes back when the
// context's next dispatch returns normally, or at the context's destruction,
// which releases through the handle too. The context's lock flags (R_Lock_Held, X_Lock_Held) stay
// the record of what is held; the handle only knows how to give it back, and stays in the context
// for its later locks.
//
// A handle is move-only: moving it passes the duty to release to the new
// owner and leaves the moved-from handle empty. Used by the thread that uses
// its context.
#pragma once

#include <utility>

namespace tw {

class Context_Base_R;

class Silo_Lock_Handle {
 public:
  // Gives back whatever silo lock Ctx holds; a call when nothing is held
  // changes nothing. May raise (the context's destructor reports a failure
  // with ERR365).
  using Release_Function = void (*)(Context_Base_R& ctx);

  Silo_Lock_Handle() = default;
  explicit Silo_Lock_Handle(Release_Function release) noexcept : release_(release) {}
  Silo_Lock_Handle(Silo_Lock_Handle&& other) noexcept
      : release_(std::exchange(other.release_, nullptr)) {}
  Silo_Lock_Handle& operator=(Silo_Lock_Handle&& other) noexcept {
    release_ = std::exchange(other.release_, nullptr);
    return *this;
  }
  Silo_Lock_Handle(const Silo_Lock_Handle&) = delete;
  Silo_Lock_Handle& operator=(const Silo_Lock_Handle&) = delete;

  // True when the handle can release a lock (it came from the lock module).
  explicit operator bool() const noexcept { return release_ != nullptr; }

  // Runs the release function on Ctx, the context whose lock this is; an
  // empty handle does nothing. The handle stays as it is, so the context may
  // lock and release again. Failures of the release function pass on.
  void Release(Context_Base_R& ctx) const {
    if (release_ != nullptr) release_(ctx);
  }

 private:
  Release_Function release_ = nullptr;
};

}  // namespace tw
