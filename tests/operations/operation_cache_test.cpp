/*
 * Takes the search cache through its states and checks what Start_Cache_If_Needed and
 * Update_Cache_After_Change do in each: not set, enabled but not running, running, and disabled.
 * The test keeps a handle to the cache it puts into the context, so the effect of a call made
 * through the context can be read directly on the cache.
 */
#include "operations/operation_cache.hpp"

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

TEST(Operation_Cache, Cache_Start_And_Update) {
  Listing_Silo silo;
  silo.Add(Sample{"0001", "First"});
  silo.Build_Cache();
  auto handle = std::make_shared<search_cache::Cache_T>();
  search_cache::Cache_T& cache = *handle;
  auto ctx = silo.Context();

  // No cache, or one whose state is not set: the cache's own failures.
  for (const bool with_cache : {false, true}) {
    // The second round puts the cache into the context, where it stays for the rest of the test.
    SCOPED_TRACE(with_cache);
    if (with_cache) ctx->Search_Cache = handle;
    EXPECT_EQ(Failure([&] { Start_Cache_If_Needed(*ctx); }),
              "Shouldn't be calling into search cache without setting enabled (ERR245)");
    EXPECT_EQ(Failure([&] { Update_Cache_After_Change(*ctx, To_TNS("0001")); }),
              "Shouldn't be calling into search cache without setting enabled (ERR176)");
  }

  // Asked for but not running: an update does nothing.
  cache.Set_Cache_Enabled();
  Update_Cache_After_Change(*ctx, To_TNS("0001"));
  EXPECT_FALSE(cache.Is_Cache_Running());

  Start_Cache_If_Needed(*ctx);
  ASSERT_TRUE(cache.Is_Cache_Running());
  Start_Cache_If_Needed(*ctx);  // running: nothing more
  Ticket t;
  ASSERT_TRUE(cache.Find_Light(To_TNS("0001"), t));
  EXPECT_EQ(t.TITLE.str(), "First");

  silo.Add(Sample{"0001", "Renamed"});
  silo_meta::Read(*ctx);
  inner_lock::ops::Lock_Silo_X(*ctx, "test change");
  // The update is made after the configuration is read and while the exclusive lock is held.
  Update_Cache_After_Change(*ctx, To_TNS("0001"));
  inner_lock::ops::Unlock_Silo(*ctx);
  ASSERT_TRUE(cache.Find_Light(To_TNS("0001"), t));
  EXPECT_EQ(t.TITLE.str(), "Renamed");
  // Find_Light has shown the new title while updates are still pending, so a lookup need not wait
  // for them.
  EXPECT_TRUE(cache.Updates_Pending());
}

TEST(Operation_Cache, Disabled_Cache_Is_Not_Started) {
  Listing_Silo silo;
  auto handle = std::make_shared<search_cache::Cache_T>();
  search_cache::Cache_T& cache = *handle;
  auto ctx = silo.Context();
  ctx->Search_Cache = handle;
  cache.Disable_Cache(*ctx);
  // Enabling after Disable_Cache does not undo it: the start request returns normally and the
  // cache stays stopped.
  cache.Set_Cache_Enabled();
  Start_Cache_If_Needed(*ctx);
  EXPECT_FALSE(cache.Is_Cache_Running());
}

}  // namespace
}  // namespace tw::operations
