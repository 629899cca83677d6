/*
 * Checks whether a context may ask for the silo lock, chooses how to get it and undoes that choice
 * on release. A reader joins the process's shared entry when it can and otherwise requests its
 * own; a writer requests its own, with a Writer_Request alive meanwhile. Unlock_Silo mirrors this,
 * trying the shared entry before the context's own entries.
 */
#include "silo/lock/inner_lock.hpp"

#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"
#include "silo/lock/reader_share.hpp"

namespace tw::inner_lock::ops {

namespace {

// From its first granted lock on, the context releases through this module.
void give_lock_handle(Context_Base_R& ctx) {
  if (!ctx.Silo_Lock) ctx.Silo_Lock = Silo_Lock_Handle(&Unlock_Silo);
}

std::string current_exception_text() { return misc::Exception_Text(std::current_exception()); }

// Lock_Silo_R; with Exclusive_When_Free, the exclusive lock instead when the
// silo is free and the process shares no readers' entry (Lock_Silo_R_Or_X).
void lock_reader(Context_Base_R& ctx, bool exclusive_when_free) {
  try {
    if (ctx.X_Lock_Held) {
      ctx.Message(Message_Level::WARNING,
                  "Attempting to get read lock, but already have an exclusive lock (WRN182)",
                  Message_Mode::FULL);
      return;
    }
    if (ctx.R_Lock_Held) {
      ctx.Message(Message_Level::WARNING,
                  "Attempting to get read lock, but already have it (WRN183)", Message_Mode::FULL);
      return;
    }
    // With a shared readers' entry in use, the wish for the exclusive lock is dropped and the
    // request is a plain reader's.
    const bool exclusive = exclusive_when_free && !reader_share::Enabled();
    // Join is not even tried for an exclusive request. When it returns false, the context asks for
    // a reader entry of its own.
    if (!exclusive && reader_share::Join(ctx)) {
      ctx.R_Lock_Held = true;
    } else {
      Request_Reader_Entry(ctx, exclusive);
    }
    give_lock_handle(ctx);
  } catch (const Lock_Given_Up&) {
    // Must stand before the general handler: giving up passes on without the ERR301 line on
    // standard error.
    Check_Outer_Lock_Released(ctx, "lock_R-exception");
    throw;
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Lock_Silo_R, " + current_exception_text() + " (ERR301)");
    Check_Outer_Lock_Released(ctx, "lock_R-exception");
    throw;
  }
}

}  // namespace

bool Have_Lock(const Context_Base_R& ctx) { return ctx.R_Lock_Held || ctx.X_Lock_Held; }

bool Have_X_Lock(const Context_Base_R& ctx) { return ctx.X_Lock_Held; }

void Lock_Silo_R(Context_Base_R& ctx, std::string_view /*reason*/) { lock_reader(ctx, false); }

void Lock_Silo_R_Or_X(Context_Base_R& ctx, std::string_view /*reason*/) { lock_reader(ctx, true); }

void Lock_Silo_X(Context_Base_R& ctx, std::string_view /*reason*/) {
  try {
    if (!ctx.Config_Loaded) {
      throw Program_Error(
          "Lock_Silo_X called but silo configuration isn't loaded for this context (ERR299)");
    }
    if (ctx.Config.Read_Only) {
      throw Program_Error(
          "Attempting to get exclusive lock, but this silo is marked read only (ERR292)");
    }
    if (ctx.X_Lock_Held) {
      ctx.Message(Message_Level::WARNING,
                  "Attempting to get exclusive lock, but already have an exclusive lock (WRN184)",
                  Message_Mode::FULL);
      return;
    }
    if (ctx.R_Lock_Held) {
      throw Program_Error(
          "Attempting to get exclusive lock, but already have a reader lock (ERR185)");
    }
    // Made after the checks, so a refused call never creates it. It lives to the end of the try
    // block, covering the whole wait, and is gone before the catch block runs.
    const reader_share::Writer_Request keeps_readers_out(ctx);
    Request_Exclusive_Entry(ctx);
    give_lock_handle(ctx);
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Lock_Silo_X, " + current_exception_text() + " (ERR300)");
    Check_Outer_Lock_Released(ctx, "lock_X-exception");
    throw;
  }
}

void Trade_Reader_For_Exclusive(Context_Base_R& ctx, std::string_view reason) {
  // An exclusive lock without a loaded, writable configuration falls through instead: it is
  // released, and Lock_Silo_X then raises ERR299 or ERR292, leaving the context with no lock.
  if (ctx.X_Lock_Held && ctx.Config_Loaded && !ctx.Config.Read_Only) return;
  // A member of the shared entry cannot exchange it, because that entry also stands for other
  // readers.
  if (ctx.R_Lock_Held && !ctx.X_Lock_Held && ctx.Config_Loaded && !ctx.Config.Read_Only &&
      !reader_share::Is_Member(ctx)) {
    const reader_share::Writer_Request keeps_readers_out(ctx);
    // No lock handle is given here, since the context got one with its reader lock.
    if (Exchange_Reader_Entry(ctx)) return;
  }
  // Lock_Silo_X refuses a context that still holds the reader lock (ERR185). Between the two calls
  // another writer may get in, so what was read under the reader lock may have changed.
  if (Have_Lock(ctx)) Unlock_Silo(ctx);
  Lock_Silo_X(ctx, reason);
}

void Unlock_Silo(Context_Base_R& ctx) noexcept {
  try {
    if (ctx.R_Lock_Held && reader_share::Leave(ctx)) {
      ctx.R_Lock_Held = false;
      return;
    }
  } catch (...) {
    try {
      rewrite::Put_Line_Error("Exception in Unlock_Silo, " + current_exception_text());
      Check_Outer_Lock_Released(ctx, "unlock-exception");
    } catch (...) {
    }
    return;
  }
  // Stands outside the try block, so it must not throw: in a noexcept function that would end the
  // process.
  Unlock_Own_Entries(ctx);
}

}  // namespace tw::inner_lock::ops
