#pragma once
// The work meter of one game under partial observability. One observation set
// may hold millions of states, so the job is ticked per unit of work inside
// the stages (an entry of the local exploration, a record of a set compared, a
// link followed), not only per waiting key: the session's job reports progress
// and reads "interrupt" there, and checks the memory the check has taken.
//
// A stop ("verifier:STOP", from the interruption or the memory budget) makes
// the next step throw POStopped, which leaves the stages at a point where
// their structures are whole (a step is taken only between two units of work)
// and ends at the driver: a stopped game has no verdict, so nothing is
// finished. The job is ticked whether or not progress is reported: the job
// alone decides what a tick reports, and a silent check must still end at its
// memory budget.

#include "verifier/abstract_job.h"

#include <cstdint>

namespace kolu {

/** Thrown by a step of a stopped game; caught by the driver. */
struct POStopped
{};

class POProgress
{
public:
    /** The job to tick (null: none). */
    void setJob(AbstractJob* value) noexcept { job = value; }
    /** Every later step throws POStopped. */
    void stop() noexcept { stopped = true; }
    bool isStopped() const noexcept { return stopped; }

    /** One unit of work with zone operations: ticks the job (which may report progress and stop
     * the game); POStopped once the game is stopped. */
    void step()
    {
        ++count;
        if (job != nullptr)
            job->tick();
        if (stopped)
            throw POStopped();
    }
    /** A cheap unit of work (a record visited, a link followed): every 256th is a step, so that
     * the ticks keep about one rate whatever the loop. */
    void smallStep()
    {
        if ((++small & 0xffu) == 0)
            step();
    }
    /** Steps taken so far. */
    uint64_t steps() const noexcept { return count; }

private:
    AbstractJob* job = nullptr;
    uint64_t count = 0;
    uint32_t small = 0;
    bool stopped = false;
};

/** A step of the meter; nothing without one (a stage used on its own). */
inline void step(POProgress* progress)
{
    if (progress != nullptr)
        progress->step();
}
inline void smallStep(POProgress* progress)
{
    if (progress != nullptr)
        progress->smallStep();
}

} // namespace kolu
