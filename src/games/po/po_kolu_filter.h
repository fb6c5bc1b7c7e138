#pragma once
// The driver of the game under partial observability. The controller sees only
// which observation predicates hold, so it must act alike in states it cannot
// tell apart. The game is played on observation sets: the driver explores the
// set graph forward from the set of the initial state (local reachability,
// then the set builder) and propagates winning and losing marks backward until
// the initial set is decided or no work is left. An initial set whose mask
// already holds the winning bit (else the losing bit) is decided at once. A
// reachability game whose work runs out undecided is lost; a safety game is
// won, unless it was stopped ("verifier:STOP"): a stopped game that is not
// decided is never won.
//
// Progress: one set may hold millions of states, so the job is ticked per unit
// of work inside the stages (po_progress.h), also while no progress is
// reported, and a stop ends the put at the next unit, even in the middle of a
// set. A stopped driver still holds what the stopped work had made; deleting
// it gives that back: it closes the state storage first, so that the stores of
// the stages (pools of millions of entries) go as a whole, without a walk over
// the records they hold.

#include "games/po/po_progress.h"
#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>

class AbstractJob;
class FilterConfiguration;
class SymbolicState;
class System;

namespace base {
class DataAllocator;
}
namespace storage {
class DiscreteStorage;
}

/** Registry name of the observation-set waiting list (a kolu::SetWaitingList). */
namespace stage_name {
inline constexpr const char* PO_KOLU_WAITING_LIST = "PO-kolu-waiting-list";
} // namespace stage_name

namespace kolu {

class POBackPropagateFilter;
class POBuildSetFilter;
class POKoluSetGraph;
class POKoluStateStorage;
class POLocalReachabilityFilter;
class SetWaitingList;

/** The result of a partial-observability game: the set graph with its marks, the verdict and
 * the objective. It is no StrategyInterface: the simulators cannot follow it. */
class POStrategy
{
public:
    POStrategy(System* system, std::shared_ptr<AbstractJob> job);
    void setGraph(std::shared_ptr<POKoluSetGraph> g) noexcept { graph = std::move(g); }
    const std::shared_ptr<POKoluSetGraph>& getGraph() const noexcept { return graph; }
    void setWinning(bool value) noexcept { winning = value; }
    void setSafety(bool value) noexcept { safety = value; }
    bool isWinning() const noexcept { return winning; }
    bool isSafety() const noexcept { return safety; }
    System* getSystem() const noexcept { return system; }
    const std::shared_ptr<AbstractJob>& getJob() const noexcept { return job; }

private:
    std::shared_ptr<POKoluSetGraph> graph;
    System* system;
    std::shared_ptr<AbstractJob> job;
    bool safety = false;
    bool winning = false;
};

class POKoluFilter : public pipeline::CompoundFilter<SymbolicState, int>
{
public:
    /** Bug "the registry has no PO-kolu-waiting-list stage" when the registry gives none (or a
     * stage of another type). With a strategy, the strategy gets a share of the set graph. */
    POKoluFilter(FilterConfiguration& registry, POStrategy* strategy, bool safety);
    ~POKoluFilter() override;
    static POKoluFilter* makeReachability(FilterConfiguration& registry, POStrategy* strategy)
    {
        return new POKoluFilter(registry, strategy, false);
    }
    static POKoluFilter* makeSafety(FilterConfiguration& registry, POStrategy* strategy)
    {
        return new POKoluFilter(registry, strategy, true);
    }

    /** The allocator of the state storage's zones (default: one of its own); before
     * "verifier:SYSTEM". */
    void setAllocator(std::shared_ptr<base::DataAllocator> allocator);
    /** The state storage's discrete storage (default: one of its own); before "verifier:SYSTEM". */
    void setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> shared);

    /** Wires the stages, gives them the storage and the graph, prepares them. */
    void prepare() override;
    void finish() override;
    /** "verifier:STOP" stops the search at its next unit of work, "verifier:JOB" gives the job
     * ticked per unit of work (whether or not "verifier:SILENT" is true: the job decides what
     * a tick reports); every key then to the storage, the graph and the children. */
    void setProperty(const char* key, void* value) override;
    /** Solves the game from the initial state (not taken over); answers the verdict: false when
     * the initial zone spans several observations; reachability: the initial set is winning;
     * safety: it is not losing. A game stopped before its initial set is decided is not won.
     * LogicError "KOLU does not support stop-watches" for a model that stops a clock. */
    bool put(SymbolicState* initial) override;

    bool wasStopped() const noexcept { return stopped; }
    /** The work meter the stages tick. */
    const POProgress& progressMeter() const noexcept { return progress; }
    POKoluSetGraph& getGraph() const noexcept { return *graph; }
    /** Measurements of the last put. */
    uint64_t forwardKeys() const noexcept { return forwardCount; }
    uint64_t backwardKeys() const noexcept { return backwardCount; }
    POLocalReachabilityFilter& localStage() const noexcept { return *local; }
    POBuildSetFilter& builderStage() const noexcept { return *builder; }

private:
    /** Sets the decided flag when the initial set is marked; answers it. */
    bool initialDecided();
    /** Marks the initial set by its objective bits (winning before losing). */
    void markTerminalInitial(POSetNode* initial);

    std::shared_ptr<POKoluSetGraph> graph;
    std::shared_ptr<POKoluStateStorage> storage;
    SetWaitingList* waiting = nullptr;
    POLocalReachabilityFilter* local = nullptr;
    POBuildSetFilter* builder = nullptr;
    POBackPropagateFilter* backward = nullptr;
    POSetNode* current = nullptr;
    AbstractJob* job = nullptr;
    POProgress progress;
    bool decided = false;
    bool safety = false;
    bool stopped = false;
    uint64_t forwardCount = 0;
    uint64_t backwardCount = 0;
};

} // namespace kolu
