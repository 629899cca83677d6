/*
 * Checks that dispatch preconditions throw their exact error text when violated and pass
 * otherwise.
 */
#include "operations/dispatch_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/failure_text.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Failure;
using test::Listing_Silo;
using test::Sample;

TEST(Dispatch_Checks, User_And_Writable_Silo) {
  Listing_Silo silo;
  auto ctx = silo.Context("");
  EXPECT_EQ(Failure([&] { Check_User_Set(*ctx); }),
            "Username must be set to call this operation (ERR362)");
  ctx->Set_User_ID(To_OLS("alice"));
  EXPECT_EQ(Failure([&] { Check_User_Set(*ctx); }), "");

  EXPECT_EQ(Failure([&] { Check_Silo_Writable(*ctx); }), "");
  // The writable check also loads the configuration into the context.
  EXPECT_TRUE(ctx->Config_Loaded);

  silo.silo.Put("meta/readonly", "");
  // The earlier check has already read the silo's metadata, so the cache is dropped for the new
  // marker file to be noticed.
  silo_meta::Invalidate_Meta_Cache();
  auto read_only = silo.Context();
  EXPECT_EQ(Failure([&] { Check_Silo_Writable(*read_only); }),
            "Attempting operation that will change silo, but silo is read-only (ERR302)");
  // A refused check must not leave the inner lock held.
  EXPECT_FALSE(inner_lock::ops::Have_Lock(*read_only));
}

}  // namespace
}  // namespace tw::operations
