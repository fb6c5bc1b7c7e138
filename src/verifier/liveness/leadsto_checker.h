#pragma once
// LeadsToChecker: checks p --> q by chaining the model checker's reachability
// stage (query p) with a liveness search (phi = not q) from every reachable
// state that satisfies p. The first witness of a liveness search is the
// counter-example; it reaches the downstream sink, which stops both searches.
// The liveness checker's passed list lives as long as this checker, so a state
// that one liveness search explored completely is not entered again by the
// searches from later p-states.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "verifier/stages/trace_pair.h"

class FilterConfiguration;
class LivenessChecker;

class LeadsToChecker final : public pipeline::CompoundFilter<Successor, trace_t>
{
public:
    /** Uses the reachability stage (not owned) and makes a liveness checker (owned). */
    LeadsToChecker(pipeline::Filter<Successor, Successor>* reachability, FilterConfiguration* configuration);

    /** "verifier:JOB" first sets the two searches' expressions (argument 0 on the
     * reachability stage, argument 1 on the liveness checker) and clears the reachability
     * stage's "verifier:SUP_FEEDBACK"; every key then reaches both searches. */
    void setProperty(const char* key, void* value) override;
    void connect(pipeline::Sink<trace_t>* sink) override;
    void prepare() override;
    /** Runs the reachability search from the successor; its answer. */
    bool put(Successor* initial) override;
    void finish() override;

    LivenessChecker* getLivenessChecker() const noexcept { return liveness; }

private:
    pipeline::Filter<Successor, Successor>* reachability; ///< not owned
    LivenessChecker* liveness;                            ///< a child
    /** Hands each p-state of the reachability search to the liveness checker. */
    class Bridge;
    Bridge* bridge = nullptr;                             ///< a child
};
