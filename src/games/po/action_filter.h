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
// the environment is not forced to move and reports the actions with which the
// controller can get stuck as withdraw requests (action lists beginning with
// -3): one with the source's mask (back into the local store) and one with the
// mask plus 1 (to the set builder). An enabled uncontrollable edge forces the
// environment only where time cannot go on by an invariant of the edge's own
// source location (or, where time cannot pass at all, when the edge must be
// taken at once) and no controllable edge is forced there by the same rule:
// there the controller may move itself, and the environment is never obliged
// to. Elsewhere the environment may move but need not.
//
// Every successor is cut by the invariants of the locations it enters; an edge
// that no valuation may take into them is no move (it covers nothing and is
// not seen), also when time has passed first.
//
// Where time cannot pass in the source zone (an urgent or committed location,
// or a clock on a bound of the invariant) and a controllable edge is enabled,
// the controller cannot keep waiting for its own choice. POActionFilterD
// reports the choices that may be forced: the report (a list beginning with
// -4, the mask plus 1, to the set builder) names the choices of the entry that
// are not taken from every valuation of its zone, and such a choice loses a
// reachability objective (the play stops short of the goal). For safety, as in
// the ordinary game, a point where time stops and nobody must move loses
// nothing, but where a controllable edge is forced (by an invariant of its own
// source location, or an urgent edge where time cannot pass) the controller
// must move: a choice that is not enabled there gives way to any controllable
// edge enabled there, whose successors POActionFilter emits under that choice.
//
// A seen action that is not taken from every valuation of the zone waits under
// its own name from where it is not, under an all-except pending list as under
// an explicit one.
//
// Children: the partition and the two delay stages, the registry's
// "kolu-extrapolation-filter", "successor-filter", "copy-filter" and two
// "transition-filter" stages, and three glue stages. Edgeless successors (the
// end of a state's successors) never reach putSuccessor: the filter stage
// reports the end itself.
//
// Time passes on exact zones: the delayed zone is cut by observation, compared
// with the source and used for the coverage of the actions before any
// extrapolation, because the extrapolation frees clocks without a bound (the
// time clock above all) and a freed clock would give every delayed zone new
// valuations and new lower facets. Only the parts that leave the stage (the
// delayed zone that keeps the observation, the facets, and the waiting
// successors made of them) are widened by the extrapolation stage's
// Extrapolator, just before they are emitted.
//
// Controllable edges without an action name are all one action to the
// controller: the id after the named ones (System::actionCount - 1).

#include "dbm/fed.h"
#include "games/po/po_types.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include "games/po/po_progress.h"

#include <cstdint>
#include <memory>
#include <vector>

class Edge;
class Extrapolator;
class FilterConfiguration;
class SymbolicState;
class System;

namespace kolu {

class POPartitionFilter;
class PostDelayFilter;
class SimpleDelayFilter;
class POStatePWList;
struct POPWEntry;
class POGoBackToActionFilter;
class POFilterActions;
class POFilterActionsAfterDelay;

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

    /** The game's work meter (null: none): a step between every two zone operations of a state
     * (over zones of megabytes each takes a good part of a second). */
    void setProgress(POProgress* meter) noexcept { progress = meter; }

    /** Measurements: controllable successors met and stepBack calls made for them. */
    uint64_t controllableSuccessors() const noexcept { return controllableCount; }
    uint64_t stepBackCalls() const noexcept { return stepBackCount; }

    /** Whether the action id belongs to the action set of the current pending list. */
    bool selects(int32_t action) const noexcept;
    /** Whether the action is taken, after some delay, from every valuation of the current zone. */
    bool isCovered(int32_t action) const noexcept { return covered[static_cast<size_t>(action)] != 0; }
    /** The action id of a controllable edge. The edges without an action name share one action,
     * the id after the named ones (actionCount - 1). An id outside the System's count is refused
     * (RuntimeException). */
    int32_t actionOf(const Edge& edge) const;
    /** The actions met on controllable successors since the last call (the local exploration
     * of one set), forgotten here. */
    void takePlayed(ActionList& out);

protected:
    /** Plays one successor with an edge (deadlocks: also shrink the stuck region). */
    bool playSuccessor(Successor& successor, bool deadlocks);
    /** The end of the current state's successors: waiting, deadlock report, reset. */
    bool endOfState(bool deadlocks);
    /** Splits the state by observation (consumes it) and emits every part with the list. */
    void emitByObservation(SymbolicState* state, const ActionList& actions);
    /** Hands (state, a copy of the list) downstream; the receiver owns the state. */
    void emit(SymbolicState* state, const ActionList& actions);
    /** A part of the delay: widened by the extrapolation, then emitted (the state is given back
     * to its pool should the widening throw). */
    void emitDelayed(SymbolicState* state, const ActionList& actions);
    /** The valuations of the source from which the transition leads into the zone, within Z0. */
    dbm::fed_t preImage(Transition transition, const dbm::fed_t& target);
    /** Widens the state's zone by the extrapolation stage (unchanged without one). */
    void extrapolate(SymbolicState& state);
    /** Whether time can pass in the source state. */
    bool sourceCanDelay() const;
    /** Shrinks the stuck region by the past of the zone when they meet. */
    void shrinkStuck(const dbm::fed_t& past);
    /** The deadlock list of the current state (withdraw marker not included). */
    void deadlockList(ActionList& out);
    /** Clears every per-state datum, ready for the next entry. */
    void resetState();
    bool hasRegion(int32_t action) const noexcept { return regionMade[static_cast<size_t>(action)] != 0; }
    dbm::fed_t& regionOf(int32_t action) noexcept { return regions[static_cast<size_t>(action)]; }
    void dropRegion(int32_t action);
    void markSeen(int32_t action);
    /** The part of Z0 where time cannot pass (computed once per state). */
    const dbm::fed_t& blockedRegion();
    /** Adds to the forced region the points of the pre-image of a controllable edge (any action)
     * where time stops. */
    void noteForced(const dbm::fed_t& enabled);
    /** Emits the forced-choice report of the current state when one is due. */
    void reportForced();
    /** The part of x (valuations of Z0 from which the transition is taken) where the transition
     * must be taken because time cannot go on: where time can pass, x on a bound of an
     * invariant of the transition's own source locations; where it cannot, x itself when the
     * transition is urgent, else nothing. */
    dbm::fed_t forcedPart(Transition transition, const dbm::fed_t& x);
    /** Adds to the controller's forced region the forced part of a controllable edge's
     * pre-image (any action). */
    void noteControllerForced(Transition transition, const dbm::fed_t& enabled);
    /** Shrinks the stuck region by the past of the points where the environment must move. */
    void applyEnvironmentForced();
    /** Whether the transition can be forced at all from the source state: some location it
     * leaves has an invariant while time can pass, or time cannot pass and it is urgent. */
    bool mayBeForced(Transition transition);
    /** Adds to the environment's forced region the forced part of an uncontrollable edge's
     * pre-image (target: the zone the edge leads into). */
    void noteEnvironmentForced(Transition transition, const dbm::fed_t& target);
    /** A controllable edge (any action) enabled on the valuations `enabled` of Z0. Reachability
     * (deadlocks): the forced and controller-forced regions. Safety: the controller-forced
     * region, and the edge is kept with the points where time stops and it is enabled. */
    void noteStopMove(Transition transition, const dbm::fed_t& enabled, bool deadlocks);
    /** Safety: where the controller must move and its choice is not enabled, the successors of
     * the edges it may take there, under that choice. */
    void emitForcedMoves();

    uint64_t controllableCount = 0;
    uint64_t stepBackCount = 0;

    ActionList pending;                       ///< L: the pending actions of the current entry
    bool allExcept = false;                   ///< L begins with the all-except marker
    std::shared_ptr<POStatePWList> store;     ///< the local store
    std::vector<int32_t> seenList;            ///< actions met on controllable successors
    std::vector<int32_t> partlyEnabled;       ///< actions whose uncovered region is not empty
    /** All-except lists: the uncovered regions in Z0 of the seen actions that wait. */
    std::vector<std::pair<int32_t, dbm::fed_t>> seenUncovered;
    POPWEntry* currentEntry = nullptr;
    SymbolicState* source = nullptr;          ///< clone of the entry's state
    std::vector<dbm::fed_t> regions;          ///< uncovered region per action (when regionMade)
    std::vector<uint8_t> regionMade;          ///< the action has an uncovered region
    std::vector<int32_t> regionActions;       ///< actions whose region is set (the region store)
    int32_t actionIds = 0;
    System* system = nullptr;
    POProgress* progress = nullptr;
    std::vector<uint8_t> selected;            ///< ids listed in L
    std::vector<uint8_t> covered;
    std::vector<uint8_t> seen;
    bool stuck = true;                        ///< the environment may be unable to move
    bool stuckMade = false;                   ///< stuckRegion holds the region (else: Z0)
    dbm::fed_t stuckRegion;
    bool filterActions;
    bool ownCopies = false;                   ///< no copy stage: the filter stage copies
    std::vector<SymbolicState*> facets;       ///< observation-change facets of the delay
    SymbolicState* delayedState = nullptr;    ///< R while the delayed successors are made
    ActionList single;                        ///< scratch list of one action
    bool forcedReports = true;                ///< reports forced choices (other actions' edges are noted)
    dbm::fed_t forcedRegion;                  ///< where time stops and a controllable edge is enabled
    std::vector<uint8_t> played;              ///< actions met since the last takePlayed
    std::vector<int32_t> playedList;
    bool blockedMade = false;                 ///< blocked holds the region of the current state
    dbm::fed_t blocked;                       ///< where time cannot pass in Z0
    dbm::fed_t environmentForced;             ///< where an uncontrollable edge must be taken
    dbm::fed_t controllerForced;              ///< where a controllable edge must be taken
    std::vector<dbm::clock_constraint_t> invariantScratch;
    /** A controllable edge enabled where time stops (safety objectives). */
    struct StopMove
    {
        std::vector<Edge*> edges;  ///< the transition, null-terminated
        dbm::fed_t from;           ///< the points of Z0 where time stops and it is enabled
    };
    std::vector<StopMove> stopMoves;          ///< the first stopMoveCount are the current state's
    size_t stopMoveCount = 0;

    POPartitionFilter* partition = nullptr;
    PostDelayFilter* postDelay = nullptr;
    SimpleDelayFilter* simpleDelay = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    Extrapolator* extrapolator = nullptr;     ///< the widening of the extrapolation stage
    pipeline::Filter<Successor, Successor>* successorStage = nullptr;
    pipeline::Filter<Successor, Successor>* copy = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transition1 = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transition2 = nullptr;
    POGoBackToActionFilter* goBack = nullptr;
    POFilterActions* filterStage = nullptr;
    POFilterActionsAfterDelay* filterAfterDelay = nullptr;

    friend class POFilterActions;
};

class POActionFilterD : public POActionFilter
{
public:
    POActionFilterD(FilterConfiguration& registry, bool filterActions): POActionFilter(registry, filterActions) {}
    bool putSuccessor(Successor* successor) override;
};

/** The end of the successor chain of the action stage: hands each successor with an edge to
 * the owner's putSuccessor. Null items and edgeless successors end nothing here (the end of a
 * state is reported by POFilterActions); an edgeless successor's state goes back to its pool. */
class POGoBackToActionFilter : public pipeline::Sink<Successor>
{
public:
    explicit POGoBackToActionFilter(POActionFilter& owner) noexcept: owner(owner) {}
    bool put(Successor* successor) override;

private:
    POActionFilter& owner;
};

/** Behind the transition stage of the current state: drops (with the flag) the successors of
 * controllable actions outside the pending list, and reports the end of the state's
 * successors to the owner (putSuccessor(null)) after passing the end marker to the copy stage,
 * which needs it to release its held successor and never passes it further. Without a copy
 * stage it copies each successor's state itself and keeps the marker. */
class POFilterActions : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    POFilterActions(POActionFilter& owner, bool filterActions) noexcept: owner(owner), filterActions(filterActions) {}
    bool put(Successor* successor) override;

private:
    POActionFilter& owner;
    bool filterActions;
};

/** Behind the transition stage of the delayed state: hands the successors of pending,
 * not yet covered controllable actions to the owner's addEnabledAfterDelay; drops the rest
 * (the marker's state, handed over by the transition stage, goes back to its pool). */
class POFilterActionsAfterDelay : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    POFilterActionsAfterDelay(POActionFilter& owner, bool filterActions) noexcept
        : owner(owner), filterActions(filterActions)
    {}
    bool put(Successor* successor) override;

private:
    POActionFilter& owner;
    bool filterActions;
};

} // namespace kolu
