#pragma once
// Giving memory back to the system, and freeing large structures off the checking thread.
//
// A check that ends (finished or interrupted) may leave millions of small blocks behind:
// the records of a learning run, the states of a search. Freeing them one by one takes
// seconds, and the allocator keeps the freed pages until it is asked to hand them back.
// The reply of the check should not wait for either: plain data (no pools, no objects
// shared with the rest of the engine but through atomic counts) is freed by a thread of
// its own, which then hands the heap's free pages back.
//
// The allocator's own statistics and its trimming must never run on two threads at once
// (under the address sanitizer the C library's arenas are never set up, and two threads
// setting them up at once crash): every call to either goes through this file.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace base
{
/** Runs the destruction on a thread of its own, then (with trim) gives the heap's free memory
 * back to the system. The destruction may touch nothing but what it owns. With no thread to
 * be had, it runs here and now. A destruction that only unmaps memory of its own needs no
 * trim, and a trim while the heap is still being freed would hold every allocation and free
 * of the other threads back until it is over. */
void releaseInBackground(std::function<void()> destruction, bool trim = true);

/** Frees the object (moved in) on a thread of its own (see releaseInBackground). */
template <typename T>
void disposeInBackground(T&& object, bool trim = true)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(object));
    releaseInBackground([held]() mutable { held.reset(); }, trim);
}

/** Gives the heap's free memory back to the system on a thread of its own, unless a
 * background release is running (the last one to end then does it). */
void trimHeap();

/** Gives the heap's free memory back to the system here and now. */
void trimHeapNow();

/** Bytes the allocator holds free (0 where it cannot tell). */
size_t freeHeapBytes();

/** Waits until no background release is running (tests, and before the process ends). */
void waitForBackgroundReleases();

/** Waits at most the given time for the background releases to end; answers whether none is
 * running (so that a caller can answer its own requests between waits). */
bool waitForBackgroundReleasesFor(std::chrono::milliseconds most);
}  // namespace base
