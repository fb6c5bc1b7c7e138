/*
 * Ends searches by keeping a result and notifying the stop target, and computes the time cost of a
 * state. The state sinks own one pooled state at a time: forget releases the old one before
 * another takes its place, and the destructor releases the last.
 */
#include "verifier/stages/stop_sinks.h"

#include "dbm/constraints.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"

#include <algorithm>

// ---- StopSink ------------------------------------------------------------------------------

StopSink::~StopSink()
{
    forget();
}

void StopSink::forget() noexcept
{
    if (state != nullptr) {
        state->release();
        // Cleared so that a later forget or the destructor cannot release the state twice.
        state = nullptr;
    }
}

bool StopSink::put(Successor* item)
{
    if (item == nullptr) {
        forget();
        return false;
    }
    assert(item->state != nullptr && "StopSink needs a successor with a state");
    forget();
    state = item->state;
    if (costFunction != nullptr)
        cost = costFunction(*state);
    if (stopTarget != nullptr) {
        stopTarget->setProperty(pipeline::key::STOP, const_cast<char*>(stop_text::STOP_SINK));
        // The target only borrows the state; the sink still owns it.
        stopTarget->setProperty(pipeline::key::REACHEDSTATE, state);
    }
    return true;
}

// ---- MinCostSink ---------------------------------------------------------------------------

bool MinCostSink::put(Successor* item)
{
    if (item == nullptr) { // as for StopSink: forget the kept state (the minimum stays)
        forget();
        return false;
    }
    assert(item->state != nullptr && "MinCostSink needs a successor with a state");
    assert(costFunction != nullptr && "MinCostSink needs a cost function");
    // Returns the state to its pool unless the branch below releases it from this holder.
    pipeline::PooledState held(item->state);
    const int32_t c = costFunction(*held);
    // Strict, so among equal costs the first state stays.
    if (c < cost) {
        cost = c;
        if (stopTarget != nullptr)
            stopTarget->setProperty(pipeline::key::MINCOST, &cost);
        forget();
        state = held.release();
    }
    return true;
}

// ---- TraceStopSink -------------------------------------------------------------------------

bool TraceStopSink::put(trace_t* item)
{
    if (item == nullptr)
        return false;
    found = true;
    trace = *item;
    if (stopTarget != nullptr)
        stopTarget->setProperty(pipeline::key::STOP, const_cast<char*>(stop_text::TRACE_STOP_SINK));
    return true;
}

// ---- progress stage and cost of fastest traces ---------------------------------------------

pipeline::Connectable* makeProgressFilter(FilterConfiguration&)
{
    return new JobProgressFilter<SymbolicState>();
}

int32_t timeLowerBound(const SymbolicState& state)
{
    int32_t best = infiniteCost;
    const auto clock = static_cast<uint32_t>(state.getSystem()->timeClock);
    for (auto it = state.zone.begin(); it != state.zone.end(); ++it) {
        assert(clock < it->getDimension() && "the time clock is a clock of the zone");
        // Entry (0, clock) bounds 0 - clock from above, so its negation is the lower bound: clock
        // >= 3 is stored as -3 and yields 3. With zones starting at 3 and 7 the result is 3.
        best = std::min(best, -dbm::boundValue((*it)(0, clock)));
    }
    return best;
}
