#include "verifier/liveness/witness_detectors.h"

#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/stages/successor_filter.h"
#include "verifier/stages/deadlock.h"

#include <cassert>

namespace {

void checkInvariants(SymbolicState* s)
{
    SymbolicEvalContext context(s);
    s->getSystem()->checkInvariants(context); // narrows the zone; the answer is not needed
}

} // namespace

// ---------------------------------------------------------------- DeadlockDetector

DeadlockDetector::DeadlockDetector(FilterConfiguration& configuration): remaining(1)
{
    // Children are visited newest first: the helper gets every key before the adapter.
    adapter = pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* enabling) {
        remaining -= *enabling;
        return !remaining.isEmpty();
    });
    children.add(adapter);
    helper = new DeadlockHelper(configuration);
    children.add(helper);
    helper->connect(adapter);
}

DeadlockDetector::~DeadlockDetector() = default;

void DeadlockDetector::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STRATEGY)
        pipeline::stages::setCheckedStrategy(strategy, value);
    children.setProperty(key, value);
}

void DeadlockDetector::prepare()
{
    helper->connect(adapter);
    children.prepare();
}

bool DeadlockDetector::isDeadlocked(SymbolicState* state)
{
    assert(state != nullptr && "DeadlockDetector::isDeadlocked without a state");
    StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, *state);
    const pipeline::PooledState a(state->clone());
    pipeline::PooledState b;
    try {
        if (!a->forbidsDelay()) {
            if (ruling != nullptr)
                ruling->delay(*a);
            else
                a->delay();
        }
        checkInvariants(a.get());
        b.reset(state->clone());
        checkInvariants(b.get());
        // Under a strategy only the points its delay keeps, and their future, are played: the
        // others are in the zone because the search widened it by clock bounds, past what the
        // strategy's rules cover, and no play under the strategy stops in them.
        if (ruling != nullptr && !b->forbidsDelay())
            b->zone &= a->zone;
        // Nor does a bound play stop where it meets the strategy's goal: from there it goes on
        // free of the strategy, in a state of its own.
        if (const pipeline::PooledState freed = pipeline::stages::freedPart(ruling, *b))
            b->zone -= freed->zone;
        remaining = b->zone;
        helper->put(a.get());
        if (!remaining.isEmpty()) {
            // Points reached by delay beyond the state's zone, and their past: from there
            // time leads out of the zone.
            a->zone -= b->zone;
            if (!a->forbidsDelay()) {
                System* system = a->getSystem();
                bool stopped = false;
                if (system->hasStopWatches) {
                    stoppedClocks.assign(2 * ((system->clocks.size() + 31) / 32), 0);
                    SymbolicEvalContext context(a.get());
                    stopped = system->computeStoppedClocks(context, stoppedClocks.data());
                }
                if (stopped)
                    a->zone.downWithStopped(stoppedClocks.data());
                else
                    a->zone.down();
            }
            remaining -= a->zone;
        }
    } catch (...) {
        remaining.setEmptyWithDimension(1);
        throw;
    }
    const bool deadlocked = !remaining.isEmpty();
    remaining.setEmptyWithDimension(1);
    return deadlocked;
}

bool DeadlockDetector::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "DeadlockDetector expects a successor with a state");
    if (isDeadlocked(item->state)) {
        trace_t witness{item->state->traceIndex, item->state->traceIndex};
        if (next != nullptr)
            next->put(&witness);
    }
    return true;
}

// ---------------------------------------------------------------- UnboundednessDetector

bool UnboundednessDetector::letsTimeDiverge(const SymbolicState& state) const
{
    if (!state.zone.isUnbounded())
        return false;
    StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, state);
    if (ruling == nullptr)
        return true;
    if (!ruling->mayWaitForEver())
        return false;
    // A strategy restricts plays, it never adds one: time diverges under it where its own
    // delay from the state's zone (the delay stage let time pass through it already) still
    // passes without bound, waiting for ever being among the plays it allows there.
    const pipeline::PooledState waited(state.clone());
    // It waits for ever only through the valuations where the strategy waits: a move's zone
    // that waiting runs into is left by the move.
    ruling->keepWaiting(*waited);
    ruling->delay(*waited);
    ruling->keepWaiting(*waited);
    checkInvariants(waited.get());
    waited->zone &= state.zone;
    return waited->zone.isUnbounded();
}

void UnboundednessDetector::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STRATEGY)
        pipeline::stages::setCheckedStrategy(strategy, value);
}

bool UnboundednessDetector::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "UnboundednessDetector expects a successor with a state");
    SymbolicState* s = item->state;
    if (s->forbidsDelay())
        return true;
    if (letsTimeDiverge(*s)) {
        trace_t witness{s->traceIndex, s->traceIndex};
        if (next != nullptr)
            next->put(&witness);
    }
    return true;
}
