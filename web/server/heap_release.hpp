// The heap of a web server. The server's worker threads, and the threads of
// each large listing, each allocate from one of the C library's heaps
// (arenas); a large answer or selection frees hundreds of MiB there, which
// the library keeps for later unless told otherwise, so after a burst of
// concurrent large listings the server would stay gigabytes large. The
// server therefore bounds the number of heaps and the spare room each keeps
// at its top for good, and gives the other freed pages back to the system
// after requests that freed much: on a thread of its own, so no answer waits
// for it, at most once per Pause while such requests keep coming, and once
// more after the last of them.
//
// Set_Up_Server_Heap runs once on the main thread before any other thread
// starts; Start_Releasing and Stop_Releasing on the main thread; Freed_Much
// on any thread (nothing while not started).
#pragma once

#include <chrono>
#include <cstddef>

namespace tw::heap_release {

// A request that selected at least this many rows counts as freeing much.
inline constexpr std::size_t Large_Selection = 1000;
// The shortest time between two releases.
inline constexpr std::chrono::milliseconds Pause{200};

// Bounds the heaps (their number and the spare room each keeps at its top)
// for a long-running server with many threads.
void Set_Up_Server_Heap();

// Starts the releasing thread; nothing when it runs already.
void Start_Releasing();
// Stops it and waits for it; nothing when it does not run.
void Stop_Releasing();

// Notes that a request has just freed much memory: its pages go back to the
// system soon. Never raises, never waits for the release.
void Freed_Much() noexcept;

// How many releases the thread has made since it started (for tests).
std::size_t Releases();

}  // namespace tw::heap_release
