#pragma once
// The sinks that end the searches, and the stage that reports progress.
//
// A sink stops a search by sending "verifier:STOP" with one of the texts below
// to its stop target (the pipeline's first stage, set with setStopTarget); the
// looping stages finish the item at hand and return. The sink never unwinds
// the search itself.
//
//   StopSink      keeps the first goal state (the last one put, when the search
//                 goes on regardless) and stops the search;
//   MinCostSink   keeps the cheapest goal state; never stops, but sends every
//                 improvement as "verifier:MINCOST" so that the search prunes;
//   TraceStopSink keeps the witness of a liveness or leads-to search and stops;
//   SimpleStop    keeps the verdict of a statistical engine.
//
// Kept states are owned by the sink and go back to their System's pool when
// they are replaced, when a null item empties the sink, and with the sink.
//
// JobProgressFilter<T> ticks the job ("verifier:JOB") once per item, then hands
// the item on: the session's job measures time there and may report progress
// (and receive an interruption, which comes back as "verifier:STOP").

#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/pooled_state.h"
#include "pipeline/successor.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/trace_pair.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <type_traits>

class SymbolicState;

namespace stop_text {
inline constexpr const char* STOP_SINK = "Stopped by StopSink";
inline constexpr const char* TRACE_STOP_SINK = "Stopped by TraceStopSink";
inline constexpr const char* INTERRUPTED = "Interrupted by the user";
} // namespace stop_text

/** The cost of a state for the cost-guided sinks; smaller is better. */
using CostFunction = int32_t (*)(const SymbolicState&);

/** No cost known: 2^30 - 1. */
inline constexpr int32_t infiniteCost = 0x3FFFFFFF;

class StopSink : public pipeline::Sink<Successor>
{
public:
    StopSink() = default;
    /** With a cost function (may be null) evaluated on every kept state. */
    explicit StopSink(CostFunction costFunction) noexcept: costFunction(costFunction) {}
    StopSink(const StopSink&) = delete;
    StopSink& operator=(const StopSink&) = delete;
    /** Gives a kept state back to its pool. */
    ~StopSink() override;

    /** null: forgets (releases) the kept state and answers false. Otherwise keeps the
     * successor's state in place of the one kept before (released), takes its cost, sends
     * "verifier:STOP" ("Stopped by StopSink") and "verifier:REACHEDSTATE" (the kept state)
     * to the stop target, and answers true. */
    bool put(Successor* item) override;

    /** The stage that receives the stop; not owned; may be null (nothing is sent). */
    void setStopTarget(pipeline::Connectable* target) noexcept { stopTarget = target; }
    pipeline::Connectable* getStopTarget() const noexcept { return stopTarget; }
    void setCostFunction(CostFunction function) noexcept { costFunction = function; }
    CostFunction getCostFunction() const noexcept { return costFunction; }

    /** The kept state (owned by the sink), or null. */
    SymbolicState* getState() const noexcept { return state; }
    /** Hands the kept state over to the caller (who releases it); the sink keeps nothing. */
    SymbolicState* takeState() noexcept
    {
        SymbolicState* s = state;
        state = nullptr;
        return s;
    }
    /** Cost of the kept state (0 without a cost function; the minimum for MinCostSink). */
    int32_t getCost() const noexcept { return cost; }

protected:
    /** Releases the kept state, if any. */
    void forget() noexcept;

    SymbolicState* state = nullptr;             ///< kept state, owned; null at first
    int32_t cost = 0;                           ///< cost of the kept state
    pipeline::Connectable* stopTarget = nullptr; ///< not owned
    CostFunction costFunction = nullptr;        ///< may be null
};

/** Keeps the cheapest state; sends each new minimum as "verifier:MINCOST" and never stops. */
class MinCostSink : public StopSink
{
public:
    /** The cost function is required. The minimum starts at 2^30 - 1. */
    explicit MinCostSink(CostFunction costFunction) noexcept: StopSink(costFunction) { cost = infiniteCost; }

    /** A null item releases the kept state (the minimum stays) and answers false, as for
     * StopSink. Otherwise: a cost below the minimum: the minimum takes it, the
     * stop target receives "verifier:MINCOST" with the minimum's address, the state is kept
     * in place of the one before (released); a cost not below it releases the state at
     * once. Answers true. */
    bool put(Successor* item) override;
};

/** Keeps the witness of a liveness or leads-to search and stops it. */
class TraceStopSink : public pipeline::Sink<trace_t>
{
public:
    /** Stores the trace, sets found, sends "verifier:STOP" ("Stopped by TraceStopSink");
     * answers true. A null item is ignored (answer false). */
    bool put(trace_t* item) override;

    void setStopTarget(pipeline::Connectable* target) noexcept { stopTarget = target; }
    const trace_t& getTrace() const noexcept { return trace; }
    bool isFound() const noexcept { return found; }

private:
    trace_t trace;                              ///< {-1, -1} at first
    pipeline::Connectable* stopTarget = nullptr; ///< not owned
    bool found = false;
};

/** Keeps the verdict of a statistical engine: put stores the value and answers it. */
class SimpleStop : public pipeline::Sink<bool>
{
public:
    /** A null item answers false and keeps the value. */
    bool put(bool* item) override
    {
        if (item == nullptr)
            return false;
        value = *item;
        return value;
    }
    bool getValue() const noexcept { return value; }

private:
    bool value = false;
};

/** The pooled state an item hands over with its put: the item itself for a state, a
 * successor's state, none for the items of the games (keys and references into their own
 * stores). */
template <typename T>
SymbolicState* carriedState(T* item) noexcept
{
    if constexpr (std::is_same_v<T, SymbolicState>)
        return item;
    else if constexpr (std::is_same_v<T, Successor>)
        return item != nullptr ? item->state : nullptr;
    else
        return nullptr;
}

/** Ticks the job once per item, then hands the item on (the downstream answer). */
template <typename T>
class JobProgressFilter : public pipeline::AbstractFilter<T, T>
{
public:
    /** "verifier:JOB": keeps a shared reference to the job (std::bad_weak_ptr for a job that
     * no shared pointer holds). Every other key is ignored. */
    void setProperty(const char* key, void* value) override
    {
        if (key == pipeline::key::JOB)
            job = value == nullptr ? nullptr : static_cast<AbstractJob*>(value)->shared_from_this();
    }
    bool put(T* item) override
    {
        assert(this->next != nullptr && "JobProgressFilter used before it was connected");
        if (job) {
            // The stage owns the state its item carries: a tick that fails (a progress exchange
            // with a client that has gone) gives it back to its pool on the way out.
            pipeline::PooledState held(carriedState(item));
            job->tick();
            static_cast<void>(held.release());
        }
        return this->next->put(item);
    }
    const std::shared_ptr<AbstractJob>& getJob() const noexcept { return job; }

private:
    std::shared_ptr<AbstractJob> job; ///< empty until "verifier:JOB"
};

/** Factory of "progress-filter": a JobProgressFilter over symbolic states (ignores the registry). */
class FilterConfiguration;
pipeline::Connectable* makeProgressFilter(FilterConfiguration& configuration);

/** The least lower bound of the System's time clock over the zones of the state (strictness
 * ignored); 2^30 - 1 when the state has no zone. The cost of fastest traces. */
int32_t timeLowerBound(const SymbolicState& state);
