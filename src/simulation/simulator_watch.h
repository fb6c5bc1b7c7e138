#pragma once
// A watcher of the concrete simulator's long work: the integrated delay of a chosen step and
// the value horizon can take millions of integration steps (a delay of 1e7 time units) and,
// for the horizon, as many points. The caller (the server) hands one in to report progress,
// to stop on the client's interrupt and to hold the work to a memory budget or a limit of
// points: it stops the work by throwing, and the work leaves the caller's state as it was
// (the horizon works on a copy) or half-way (a chosen step's state, which the caller drops).

#include <cstddef>
#include <functional>

namespace simulation {

/** Called after every integration step with the time the work has reached and the points the
 * value horizon holds so far (0 for a delay), and once more by the horizon when its series
 * are complete. May throw to stop the work. */
using SimulatorWatch = std::function<void(double time, size_t points)>;

}  // namespace simulation
