#pragma once
// Detectors of the maximal runs of the liveness search that are not cycles.
// Both hand {index, index} (the state's trace index twice: a witness without a
// loop) to their sink and always answer true; the state stays the search's.
//
// DeadlockDetector: the state's zone (after its invariants) holds points from
// which no transition can ever be taken and from which letting time pass does
// not lead out of the zone: a deadlock or time-lock.
// UnboundednessDetector: the state's zone lets time pass without bound (some
// member zone has no upper bound on any clock) and time can pass in it; under
// a strategy, waiting without bound must be among the plays it allows there.

#include "dbm/fed.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "verifier/stages/trace_pair.h"

#include <cstdint>
#include <vector>

class DeadlockHelper;
class FilterConfiguration;
class StrategyInterface;
class SymbolicState;

class DeadlockDetector : public pipeline::CompoundFilter<Successor, trace_t>
{
public:
    /** Builds its DeadlockHelper over the registry and the adapter that receives the
     * enabling federations. */
    explicit DeadlockDetector(FilterConfiguration& configuration);
    ~DeadlockDetector() override;

    /** Keeps "verifier:STRATEGY" (refusing a strategy that is not zone stable), then forwards
     * every key to the children. */
    void setProperty(const char* key, void* value) override;
    /** Wires the helper to the adapter and prepares the children. */
    void prepare() override;
    /** Reports the state when isDeadlocked holds. Always true. */
    bool put(Successor* item) override;
    /** Whether some point of the state's zone can neither take a transition nor leave the zone
     * by delay; under a strategy, some point of the part of the zone that its delay keeps. The
     * state is not changed. */
    bool isDeadlocked(SymbolicState* state);

private:
    DeadlockHelper* helper = nullptr;        ///< child
    pipeline::Sink<dbm::fed_t>* adapter = nullptr; ///< child
    dbm::fed_t remaining;                    ///< D: points not yet shown to have a way on
    StrategyInterface* strategy = nullptr;   ///< not owned; null for none
    std::vector<uint32_t> stoppedClocks;     ///< scratch of the stopwatch test
};

class UnboundednessDetector : public pipeline::AbstractFilter<Successor, trace_t>
{
public:
    /** "verifier:STRATEGY": strategy or null (UnstableZoneStrategyUnsupported when not zone stable). */
    void setProperty(const char* key, void* value) override;
    /** Reports a state in which time can pass without bound. Always true. */
    bool put(Successor* item) override;
    /** Some member of the zone has no upper bound on a clock and, under a strategy that rules
     * the state's play, the strategy lets its plays wait for ever and keeps such a member
     * after its own delay. */
    bool letsTimeDiverge(const SymbolicState& state) const;

private:
    StrategyInterface* strategy = nullptr; ///< not owned; null for none
};
