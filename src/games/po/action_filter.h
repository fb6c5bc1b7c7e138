#pragma once
// The action stage of the local exploration: plays, from the zone of one local
// entry, every pending controllable action, every uncontrollable edge and the
// passing of time; splits every resulting zone by observation and emits each
// part as a POSuccessor (its mask in the state's tag, the actions under which
// it is reached). Per controllable action it records whether the action can be
// taken, after some delay, from every valuation of the zone (covered) and
// where not (the uncovered region); a controller that picks an action not
// covered may have to wait, so the states reached by waiting under it are
// emitted too. POActionFilterD (reachability objectives) also records where
// the environment cannot move at all and reports the actions with which the
// controller can get stuck as withdraw requests (action lists beginning with
// -3): one with the source's mask (back into the local store) and one with the
// mask plus 1 (to the set builder).
//
// Children: the partition and the two delay stages, the registry's
// "kolu-extrapolation-filter", "successor-filter", "copy-filter" and two
// "transition-filter" stages, and three glue stages. Edgeless successors (the
// end of a state's successors) never reach putSuccessor: the filter stage
// reports the end itself.

#include "dbm/fed.h"
#include "games/po/po_types.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>
#include <vector>

class FilterConfiguration;
class SymbolicState;
class System;

namespace kolu {

class POPartitionFilter;
class PostDelayFilter;
class SimpleDelayFilter;
class POStatePWList;
struct POPWEntry;

class POActionFilter : public pipeline::CompoundFilter<void const*, POSuccessor>
{
public:
    /** filterActions: successors of controllable actions outside the pending list are dropped
     * (the local exploration passes true). */
    POActionFilter(FilterConfiguration& registry, bool filterActions);
    ~POActionFilter() override;

    void prepare() override;
    void finish() override;
    /** "kolu:POKOLUPWLIST" (shared copy), "verifier:SYSTEM"; every key then to the children. */
    void setProperty(const char* key, void* value) override;
    /** Plays the entry (a POPWEntry*). */
    bool put(void const** entry) override;

    /** A successor of the current state (null: the end of its successors). */
    virtual bool putSuccessor(Successor* successor);
    /** A controllable successor of the delayed state. */
    bool addEnabledAfterDelay(Successor* successor);
    /** Whether the initial state's zone lies in one observation part; on true the state
     * carries that part's zone and mask. */
    bool checkInitial(SymbolicState& initial);

    /** Measurements: controllable successors met and stepBack calls made for them. */
    uint64_t controllableSuccessors() const noexcept { return controllableCount; }
    uint64_t stepBackCalls() const noexcept { return stepBackCount; }

protected:
    uint64_t controllableCount = 0;
    uint64_t stepBackCount = 0;
};

class POActionFilterD : public POActionFilter
{
public:
    using POActionFilter::POActionFilter;
    bool putSuccessor(Successor* successor) override;
};

} // namespace kolu
