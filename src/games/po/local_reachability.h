#pragma once
// The forward step of the partial-observability game for one observation set:
// from the set's stored states every controller choice is played (the action
// stage) and every successor that keeps the set's mask is explored further
// through the local passed/waiting list; successors with another mask go to the
// set builder, which turns them into sets when the exploration ends (its flush
// answers the put). Under a reachability objective a choice under which a play
// may stay in the set for ever is reported to the builder as forced: it loses.

#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

class FilterConfiguration;
class SymbolicState;

namespace kolu {

class POActionFilter;
class POKoluSetGraph;
class POProgress;
class POStatePWList;
class POStateWaitingList;

/** Answers whether the successor's state carries the current mask. */
class POPidCheck : public pipeline::Sink<POSuccessor>
{
public:
    void setMask(const int32_t* mask) noexcept { current = mask; }
    bool put(POSuccessor* successor) override;

private:
    const int32_t* current = nullptr;
};

/** Same mask: into the local queue; another: to the set builder. */
class POPidFork : public pipeline::IfThenElseFork<POSuccessor>
{};

class POLocalReachabilityFilter : public pipeline::CompoundFilter<setkey_t, POSuccessor>
{
public:
    /** safety: the objective (a POActionFilter for safety, a POActionFilterD for reachability). */
    POLocalReachabilityFilter(FilterConfiguration& registry, bool safety);
    ~POLocalReachabilityFilter() override;

    void prepare() override;
    /** The local store's finish, then the children's. */
    void finish() override;
    /** "kolu:POKOLUSETGRAPH" (shared copy); every key then to the children. */
    void setProperty(const char* key, void* value) override;
    /** Explores the key's set; answers the set builder's flush. */
    bool put(setkey_t* key) override;
    /** The action stage's initial check. */
    bool checkInitial(SymbolicState& initial);
    /** The work meter ticked per entry explored (and by the local store); null: none. */
    void setProgress(POProgress* meter) noexcept;

    POActionFilter& actionStage() const noexcept { return *action; }
    /** The local store (empty between two puts, also after a put that threw, unless it was
     * stopped). */
    POStatePWList& localStore() const noexcept { return *store; }
    POStateWaitingList& localQueue() const noexcept { return *queue; }

private:
    /** Reachability objectives: reports the choices that may loop in the set (a forced-choice
     * report to the builder), from the local graph the store recorded. */
    void reportLoops();

    std::shared_ptr<POStatePWList> store;
    std::shared_ptr<POKoluSetGraph> graph;
    POStateWaitingList* queue = nullptr;
    POActionFilter* action = nullptr;
    POPidFork* fork = nullptr;
    POPidCheck* check = nullptr;
    POProgress* progress = nullptr;
    int32_t currentMask = 0;
    std::vector<std::vector<POStoredState*>> groups;  ///< the explored set's groups (scratch)
};

} // namespace kolu
