#pragma once
// ReachabilityFilter ("reachability-filter"): the compound stage that runs the
// symbolic forward search of reachability, invariance, supremum and infimum
// queries. It fetches its working stages from the registry at construction,
// wires them into a loop when prepared:
//
//   waiting list -> [observing] -> progress -> transition -> copy -> successor
//     -> [distance] -> [sorting] -> [trace store] -> delay -> canonize
//     -> [symmetry] -> [extrapolation] -> [growing clocks] -> passed/waiting list
//   passed/waiting list (new states) -> [kept states] -> goal stage -> downstream (stop sink)
//
// and runs the whole search inside one put of the initial successor. The goal
// stage is the query stage, or ReachabilitySup / ReachabilityInf for supremum
// and infimum queries. The search ends when the waiting list is empty or when
// a stop message arrives ("verifier:STOP": the stop sink at a goal, the checker
// on interruption). Supremum and infimum queries pass their successors through a
// GrowingClockFilter, which keeps the search finite where a queried clock grows
// without bound; its other half tells it which successors the list kept.
// With "verifier:CHECKTRACE" (convex hull with traces) a stop
// is first confirmed by replaying the goal's trace; a spurious one refines the
// list and the search goes on.
//
// States: every state taken from the list is decoded into a pooled state and
// handed to the stage it is put into; downstream stages pass it on or give it
// back to the pool.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "verifier/checker/model_checker.h"

#include <memory>
#include <string>
#include <vector>

class AbstractJob;
class Expression;
class FilterConfiguration;
class GrowingClockFilter;
class PassedWaitingList;
class SortingFilter;
class StrategyInterface;
class SymbolicState;
class System;
class TraceStore;

/** Goal stage of supremum queries: records the values of the expressions on every state that
 * satisfies the condition (argument 0) and passes a state on only when every record has reached
 * the bound of its range, so that no later state can improve it. */
class ReachabilitySup : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** "verifier:SUP_FEEDBACK" (the sup/inf records), "verifier:JOB"; others are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Takes the job's compiled arguments for the search to come. */
    void prepare() override;
    bool put(Successor* item) override;

protected:
    /** Moves record r towards v; answers whether the record is at its bound. */
    virtual bool update(SupInfRecord& r, int32_t v) const;

    SupInfRecord* table = nullptr;
    std::shared_ptr<AbstractJob> job;
    std::vector<std::shared_ptr<Expression>> arguments; ///< the job's arguments, taken by prepare
};

/** Goal stage of infimum queries (the same, moving the inf value down). */
class ReachabilityInf : public ReachabilitySup
{
protected:
    bool update(SupInfRecord& r, int32_t v) const override;
};

class ReachabilityFilter : public pipeline::CompoundFilter<Successor, Successor>
{
public:
    /** Fetches the working stages from the registry (kept only when of the needed kind). */
    explicit ReachabilityFilter(FilterConfiguration& configuration);
    ~ReachabilityFilter() override;

    void setProperty(const char* key, void* value) override;
    /** Wires the stages, then prepares every child. Bug when a required stage is missing. */
    void prepare() override;
    /** Runs the search from the initial successor; true. */
    bool put(Successor* initial) override;

    /** The stop message of the last search (empty when it ran out). */
    const std::string& getStopMessage() const noexcept { return stopMessage; }
    bool isStopped() const noexcept { return stopped; }
    PassedWaitingList* getList() const noexcept { return list; }
    /** The stage that keeps supremum and infimum searches finite. */
    GrowingClockFilter* getGrowingClocks() const noexcept { return growing; }

private:
    void checkTrace();

    PassedWaitingList* list = nullptr;
    std::shared_ptr<System> system;
    bool supremum = false;
    bool infimum = false;
    pipeline::Sink<SymbolicState>* entry = nullptr;
    bool stopped = false;
    std::string stopMessage;
    pipeline::Filter<SymbolicState, SymbolicState>* progress = nullptr;
    pipeline::Filter<Successor, Successor>* successorStage = nullptr;
    pipeline::Filter<Successor, Successor>* traceStoreStage = nullptr;
    pipeline::Filter<Successor, Successor>* delay = nullptr;
    pipeline::Filter<Successor, Successor>* query = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    pipeline::Filter<Successor, Successor>* copy = nullptr;
    pipeline::Filter<Successor, Successor>* canonize = nullptr;
    ReachabilitySup* sup = nullptr;
    ReachabilityInf* inf = nullptr;
    GrowingClockFilter* growing = nullptr;
    pipeline::Filter<SymbolicState, Successor>* expansion = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transition = nullptr;
    pipeline::ObservableFilter<SymbolicState>* observing = nullptr;
    pipeline::Filter<Successor, Successor>* symmetry = nullptr;
    pipeline::Filter<Successor, Successor>* distance = nullptr;
    bool useTraceStore = false;
    bool targetOrder = false;
    std::shared_ptr<AbstractJob> job;
    SortingFilter* sorting = nullptr;
    bool checkTraceRequested = false;
    SymbolicState* reached = nullptr;
    TraceStore* traceStore = nullptr;
    FilterConfiguration* configuration;
    std::shared_ptr<Expression> goal;
    StrategyInterface* strategy = nullptr;
};

/** Factory of "reachability-filter". */
pipeline::Connectable* makeReachabilityFilter(FilterConfiguration& configuration);

namespace reachability_text {
inline constexpr const char* MISSING_STAGE = "The reachability search lacks a required stage";
} // namespace reachability_text
