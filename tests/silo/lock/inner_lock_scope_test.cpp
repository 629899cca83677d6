/*
 * Checks who gives a silo lock back when a Scoped_Silo_Lock ends: the scope frees a lock it took
 * itself and leaves alone one the context got some other way. The outcome is read twice, from the
 * context through Have_Lock and Have_X_Lock, and from the silo by letting a second context ask for
 * the exclusive lock.
 */
#include "silo/lock/inner_lock_scope.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_test_support.hpp"

namespace tw {
namespace {

using inner_lock::Scoped_Silo_Lock;
using inner_lock::ops::Have_Lock;
using inner_lock::ops::Have_X_Lock;
using testing::Lock_Silo;

// The silo is free when another context gets the exclusive lock at once.
bool Silo_Is_Free(const Lock_Silo& silo) {
  auto other = silo.context("other");
  // A lock still held would make this request wait instead of returning at once.
  inner_lock::ops::Lock_Silo_X(*other, "test");
  const bool got = Have_X_Lock(*other);
  inner_lock::ops::Unlock_Silo(*other);
  return got && silo.read_state().Readers.empty();
}

TEST(Scoped_Silo_Lock, Holds_For_The_Scope_Also_When_It_Raises) {
  Lock_Silo silo;
  auto ctx = silo.context();
  for (auto kind : {Scoped_Silo_Lock::Kind::READER, Scoped_Silo_Lock::Kind::EXCLUSIVE}) {
    {
      Scoped_Silo_Lock lock(*ctx, kind, "test");
      EXPECT_TRUE(Have_Lock(*ctx));
      EXPECT_EQ(Have_X_Lock(*ctx), kind == Scoped_Silo_Lock::Kind::EXCLUSIVE);
    }
    EXPECT_FALSE(Have_Lock(*ctx));
    EXPECT_TRUE(Silo_Is_Free(silo));
    try {
      Scoped_Silo_Lock lock(*ctx, kind, "test");
      // Leaves the inner block by unwinding, so the destructor has run before the handler and the
      // checks after it.
      throw std::runtime_error("reading failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(Have_Lock(*ctx));
    EXPECT_TRUE(Silo_Is_Free(silo));
  }
}

TEST(Scoped_Silo_Lock, Leaves_A_Lock_It_Did_Not_Take) {
  Lock_Silo silo;
  auto ctx = silo.context();
  inner_lock::ops::Lock_Silo_X(*ctx, "owner");
  {
    Scoped_Silo_Lock lock(*ctx, Scoped_Silo_Lock::Kind::READER, "test");
    // The reader request met the owner's exclusive lock and took nothing, so neither this call nor
    // the destructor may free it.
    lock.Release();
  }
  EXPECT_TRUE(Have_X_Lock(*ctx));
  const MM_Vectors messages = ctx->Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].G,
            "Attempting to get read lock, but already have an exclusive lock (WRN182)");
  ctx->Silo_Lock.Release(*ctx);
  EXPECT_FALSE(Have_Lock(*ctx));
}

TEST(Scoped_Silo_Lock, Release_Gives_The_Lock_Back_Early_And_Once) {
  Lock_Silo silo;
  auto ctx = silo.context();
  Scoped_Silo_Lock lock(*ctx, Scoped_Silo_Lock::Kind::READER, "test");
  lock.Release();
  EXPECT_FALSE(Have_Lock(*ctx));
  // The context locks again inside the scope; that lock is not the scope's.
  inner_lock::ops::Lock_Silo_R(*ctx, "later");
  // The context does hold a lock here, so a second release that looked just at the context would
  // free the later one.
  lock.Release();
  EXPECT_TRUE(Have_Lock(*ctx));
  inner_lock::ops::Unlock_Silo(*ctx);
}

}  // namespace
}  // namespace tw
