// The server's release of freed memory: notes before the start are
// dropped, notes while it runs lead to a release on its thread (several
// close together to few), ended requests to one within the settle time, and
// it stops and starts again cleanly; the server heap gives back what a
// request freed at a heap's top but its spare room.
#include "web/server/heap_release.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tw {
namespace {

// Waits (up to a minute, polling) until the thread has made Count releases.
bool releases_reach(std::size_t count) {
  for (int n = 0; n < 6000 && heap_release::Releases() < count; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return heap_release::Releases() >= count;
}

TEST(Heap_Release, NotesWhileRunningAreReleasedOnItsThread) {
  // Under a sanitizer's allocator there is nothing to release.
  if (!heap_release::C_Library_Heap()) GTEST_SKIP();
  heap_release::Stop_Releasing();  // nothing runs: nothing to stop
  heap_release::Freed_Much();      // dropped: not started

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    heap_release::Start_Releasing();
    heap_release::Start_Releasing();  // runs already
    EXPECT_EQ(heap_release::Releases(), 0U);
    for (int n = 0; n < 20; ++n) heap_release::Freed_Much();
    EXPECT_TRUE(releases_reach(1));
    // Notes during a release or its pause lead to one more release.
    EXPECT_LE(heap_release::Releases(), 2U);
    heap_release::Freed_Much();
    EXPECT_TRUE(releases_reach(2));
    // Ordinary requests are released together, after the settle time.
    for (int n = 0; n < 20; ++n) heap_release::Request_Ended();
    EXPECT_TRUE(releases_reach(3));
    heap_release::Stop_Releasing();
  }
}

// A heap keeps the spare room at its top after a free, and the releasing
// thread leaves the tops of the threads' heaps alone: with 1 MiB at each of
// some 40 heaps, twhall held three times the memory it had in use. The main
// thread's heap (the only one whose top the C library reports) keeps the
// same spare room as the others.
TEST(Heap_Release, ServerHeapKeepsLittleAtItsTopAfterAFree) {
  heap_release::Set_Up_Server_Heap();
  std::vector<void*> blocks(4096);
  for (void*& block : blocks) block = std::malloc(1000);
  for (void* block : blocks) std::free(block);
  EXPECT_LT(::mallinfo2().keepcost, std::size_t{512} << 10);
}

}  // namespace
}  // namespace tw
