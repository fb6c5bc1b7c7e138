#pragma once
// ExpansionFilter ("expansion-filter"): the re-check of a stored state against
// a new goal (a search that resumes over the states an earlier query left in
// the store). The stored state itself goes on to the goal stage as a successor
// without transition. Under space optimisation (levels 1 to 3) the states that
// the store let go (transient states: committed ones or ones that avoid loop
// heads, by level) are regenerated first, so that the goal also sees them:
//
//   transition-filter -> copy-filter -> filterTransient -> successor-filter
//     -> [tracestore-filter] -> delay-filter -> own passed/waiting list -> goal
//
// filterTransient passes on only the successors that the successor stage
// would mark transient at this level:
//   level 1: committed successors that avoid loop heads;
//   level 2: successors that avoid loop heads;
//   level 3: committed successors.
// Every new state of the own list (a separate "passed-waiting-list") goes to
// the goal; the waiting ones are expanded in turn and removed from it.
//
// The trace-store stage records each regenerated state and never pops an
// entry, so a stored state never refers to an index that is given out again.
//
// The own stages are made from the registry at the first state to re-check
// (most searches start from an empty store and never need them): until then
// the stage keeps the properties it is given (for a key given twice, the last
// value) and hands them over in the order they first came, then prepares and
// wires the stages when it was prepared itself.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class FilterConfiguration;
class PassedWaitingList;
class SymbolicState;
class System;

namespace expansion_text {
inline constexpr const char* MISSING_STAGES =
    "The expansion stage needs transition-filter, successor-filter and passed-waiting-list";
} // namespace expansion_text

class ExpansionFilter : public pipeline::CompoundFilter<SymbolicState, Successor>
{
public:
    /** Keeps the registry (not owned; it must outlive the stage) for the own stages. */
    explicit ExpansionFilter(FilterConfiguration& configuration);
    ~ExpansionFilter() override;

    /** "verifier:STATISTICS" is dropped (the own stages register no figures); every other key
     * goes to the children (kept for them until they are made); then "verifier:SYSTEM",
     * "verifier:TRACESTORE" (non-null: record traces) and "verifier:SPACEOPT" (the level
     * byte) are kept. */
    void setProperty(const char* key, void* value) override;
    /** Once the own stages are made: prepares them, then wires them (see the file comment);
     * Bug at level 1 to 3 when the transition stage, the successor stage or the list is
     * missing. Before: only remembered. */
    void prepare() override;
    /** Regenerates the transient states reachable from the stored state (levels 1 to 3; the
     * own stages are made first when they are not yet), then hands the state itself on
     * without transition; the downstream answer for it. */
    bool put(SymbolicState* state) override;
    /** Makes the own stages when they are not yet: "transition-filter", "copy-filter",
     * "successor-filter", "delay-filter", "tracestore-filter" and "passed-waiting-list" from
     * the registry, in this order (a stage of another kind is left out); then hands them the
     * kept properties, and prepares and wires them when the stage was prepared. */
    void makeStages();
    /** Whether the own stages have been made. */
    bool hasStages() const noexcept { return stagesMade; }
    /** Passes a successor to the successor stage when it leads to a state that the level
     * makes transient; otherwise releases its state and answers false. */
    bool filterTransient(Successor* item);

    uint8_t getSpaceOptimisation() const noexcept { return spaceOptimisation; }
    bool usesTraceStore() const noexcept { return useTraceStore; }

private:
    /** Prepares and wires the made stages. */
    void prepareStages();

    FilterConfiguration* configuration;                                     ///< not owned
    std::vector<std::pair<const char*, void*>> given;                       ///< properties for stages to come
    bool stagesMade = false;
    bool prepared = false;                                                  ///< prepare was called
    PassedWaitingList* list = nullptr;                                      ///< child
    System* system = nullptr;                                               ///< not owned
    uint8_t spaceOptimisation = 0;                                          ///< 0 to 3
    bool useTraceStore = false;
    pipeline::Filter<SymbolicState, Successor>* transitionStage = nullptr;  ///< child
    pipeline::Filter<Successor, Successor>* successorStage = nullptr;       ///< child
    pipeline::Filter<Successor, Successor>* delayStage = nullptr;           ///< child
    pipeline::Filter<Successor, Successor>* copyStage = nullptr;            ///< child
    pipeline::Filter<Successor, Successor>* traceStoreStage = nullptr;      ///< child
    std::unique_ptr<pipeline::Sink<Successor>> adapter;                     ///< calls filterTransient
};

/** Registry factory of "expansion-filter". */
pipeline::Connectable* makeExpansionFilter(FilterConfiguration& configuration);
