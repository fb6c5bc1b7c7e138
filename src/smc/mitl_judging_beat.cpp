/*
 * Links each thread's beats into a stack, where only the innermost counts steps.
 */
#include "smc/mitl_judging_beat.h"

#include "verifier/abstract_job.h"

namespace smc {

thread_local MitlJudgingBeat* MitlJudgingBeat::current = nullptr;

MitlJudgingBeat::MitlJudgingBeat(AbstractJob* job, const bool* stop) noexcept:
    previous(current), job(job), stop(stop)
{
    current = this;
}

// Must run on the constructing thread, in reverse order of construction.
MitlJudgingBeat::~MitlJudgingBeat() { current = previous; }

void MitlJudgingBeat::beatNow()
{
    count = 0;
    ++done;
    if (job != nullptr)
        job->tick();
    // Read after the tick, so a stop set during it acts at once.
    if (stop != nullptr && *stop)
        throw MitlJudgingStopped{};
}

} // namespace smc
