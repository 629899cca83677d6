// The heap of a web server. The servers are linked with jemalloc (the
// build's TW_SERVER_ALLOCATOR, docs/deploy.md): its threads share a few
// arenas with a cache per thread, and its own background threads give
// freed pages back to the system about a second after they were freed, so
// no request spends time on it and none waits for another's. The
// configuration is the string jemalloc reads at its start (malloc_conf,
// defined here).
//
// With the C library's own allocator (a build without jemalloc, or a
// sanitizer's), each worker and listing thread allocates from one of its
// heaps (arenas); a large answer or selection frees hundreds of MiB there,
// and every request frees some, which the library keeps for later unless
// told otherwise: after a burst of concurrent large listings the server
// would stay gigabytes large, and under a steady mix of small requests it
// would grow for as long as it runs. The server then bounds the number of
// heaps and the spare room each keeps at its top for good, and gives the
// other freed pages back to the system on a thread of its own, so no answer
// waits for it: soon after requests that freed much (at most once per Pause
// while such requests keep coming, and once more after the last of them),
// and within Settle after any other request. Under any other allocator
// (one preloaded for a comparison) the functions below do nothing.
//
// Set_Up_Server_Heap runs once on the main thread before any other thread
// starts; Start_Releasing and Stop_Releasing on the main thread; Freed_Much
// and Request_Ended on any thread (nothing while not started).
#pragma once

#include <chrono>
#include <cstddef>

namespace tw::heap_release {

// A request that selected at least this many rows (or token rows) counts as
// freeing much.
inline constexpr std::size_t Large_Selection = 1000;
// The shortest time between two releases.
inline constexpr std::chrono::milliseconds Pause{200};
// While requests keep ending, the longest time between two releases.
inline constexpr std::chrono::milliseconds Settle{1000};

// Whether malloc is the C library's own (not an allocator linked or
// preloaded in its place).
bool C_Library_Heap();

// Bounds the C library's heaps (their number and the spare room each keeps
// at its top) for a long-running server with many threads.
void Set_Up_Server_Heap();

// Starts the releasing thread when the heap is the C library's; nothing
// when it runs already.
void Start_Releasing();
// Stops it and waits for it; nothing when it does not run.
void Stop_Releasing();

// Notes that a request has just freed much memory: its pages go back to the
// system soon. Never raises, never waits for the release.
void Freed_Much() noexcept;

// Notes that a request has ended: its freed pages go back to the system
// within Settle. Never raises, never waits.
void Request_Ended() noexcept;

// How many releases the thread has made since it started (for tests).
std::size_t Releases();

}  // namespace tw::heap_release
