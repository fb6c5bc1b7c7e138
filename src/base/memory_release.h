#pragma once
// Giving memory back to the system after a large structure is freed.
//
// A check that ends (finished or interrupted) may leave millions of small blocks behind:
// the records of a learning run, the states of a search. The allocator keeps the pages they
// freed until it is asked to hand them back, so the server would keep the peak of its
// largest check for the rest of the session.
//
// Everything here runs on the caller's thread: the allocator's statistics (read to decide
// whether trimming is worth it) and its trimming must never run at the same time on two
// threads, and the freed structures may share data with the rest of the engine.

#include <utility>

namespace base
{
/** Gives the heap's free memory back to the system. */
void trimHeap();

/** Frees the object (moved in), then gives the heap's free memory back to the system. */
template <typename T>
void disposeAndTrim(T&& object)
{
    {
        auto dropped = std::forward<T>(object);
    }
    trimHeap();
}
}  // namespace base
