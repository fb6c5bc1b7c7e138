// The action stage of the local exploration (see action_filter.h).
//
// Per state the stage keeps, for every controllable action id:
//   selected  the id is listed in the pending list L (for an all-except L: it is
//             one of the exceptions);
//   covered   the action can be taken, after some delay, from every valuation of
//             the source zone Z0;
//   region    where it cannot (the uncovered region), once it has been met and is
//             not covered;
//   seen      a successor under the action has been emitted.
// The successors of the state come in one by one through putSuccessor; the end of
// the batch (putSuccessor(null)) lets time pass under the actions that are not
// covered, reports the deadlock actions (POActionFilterD) and resets the per-state
// data, so that every entry is played from a clean stage.
//
// Between every two zone operations of a state the game's work meter takes a step: over
// zones of megabytes one operation takes up to a second, and a state has several per
// successor, so that is where an interruption and the memory budget are seen in time. A stop
// leaves through put's reset, as any failure of a zone operation does.
//
// The stuck region (reachability) is where the play may stay in Z0 with nothing
// happening: it loses the past of the points where the environment must move
// (an uncontrollable edge forced there, no controllable edge forced there) and,
// when waiting leaves Z0 only through observation changes, the past of those.

#include "games/po/action_filter.h"

#include "base/exceptions.h"
#include "games/keys.h"
#include "games/po/partition.h"
#include "games/po/pw_list.h"
#include "games/scope_guards.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/extrapolation_filter.h"
#include "verifier/filter_configuration.h"

#include <stdexcept>

namespace kolu {

namespace {

template <typename T>
T* fetch(FilterConfiguration& registry, const char* name)
{
    return registry.getAs<T>(name).release();
}

/** Takes the transition in the state: its clock guards, the target locations, the updates and
 * the invariants of the locations the state is then in. False when no valuation is left (the
 * transition is no move from this zone). */
bool takeTransition(System& system, SymbolicState& state, Transition transition)
{
    SymbolicEvalContext context(&state);
    for (Edge* edge : transition)
        if (!edge->evalClockGuard(context))
            return false;
    for (Edge* edge : transition)
        state.setLocation(static_cast<size_t>(edge->process->index), edge->target);
    system.applyUpdates(context, transition);
    return system.checkInvariants(context);
}

} // namespace

// ---- POActionFilter --------------------------------------------------------------------------

POActionFilter::POActionFilter(FilterConfiguration& registry, bool filterActions): filterActions(filterActions)
{
    // Every stage is a child as soon as it exists, so that a later failure deletes it.
    auto adopt = [this](auto* stage) {
        children.add(stage);
        return stage;
    };
    partition = adopt(new POPartitionFilter());
    postDelay = adopt(new PostDelayFilter());
    simpleDelay = adopt(new SimpleDelayFilter());
    extrapolation = adopt(fetch<pipeline::Filter<Successor, Successor>>(registry, stage_name::KOLU_EXTRAPOLATION));
    successorStage = adopt(fetch<pipeline::Filter<Successor, Successor>>(registry, stage_name::SUCCESSOR));
    copy = adopt(fetch<pipeline::Filter<Successor, Successor>>(registry, stage_name::COPY));
    transition1 = adopt(fetch<pipeline::Filter<SymbolicState, Successor>>(registry, stage_name::TRANSITION));
    transition2 = adopt(fetch<pipeline::Filter<SymbolicState, Successor>>(registry, stage_name::TRANSITION));
    goBack = new POGoBackToActionFilter(*this);
    children.add(goBack);
    filterStage = new POFilterActions(*this, filterActions);
    children.add(filterStage);
    filterAfterDelay = new POFilterActionsAfterDelay(*this, filterActions);
    children.add(filterAfterDelay);
}

POActionFilter::~POActionFilter()
{
    for (SymbolicState* facet : facets)
        facet->release();
    if (delayedState != nullptr)
        delayedState->release();
    if (source != nullptr)
        source->release();
}

void POActionFilter::setProperty(const char* key, void* value)
{
    if (key == key::POPWLIST) {
        store = value != nullptr ? static_cast<POStatePWList*>(value)->shared_from_this() : nullptr;
    } else if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        actionIds = system != nullptr ? system->actionCount : 0;
    }
    children.setProperty(key, value);
}

void POActionFilter::prepare()
{
    if (transition1 == nullptr || system == nullptr)
        throw std::logic_error("the action stage lacks its transition stage or its System");
    const size_t n = actionIds > 0 ? static_cast<size_t>(actionIds) : 0;
    selected.assign(n, 0);
    covered.assign(n, 0);
    seen.assign(n, 0);
    played.assign(n, 0);
    playedList.clear();
    regionMade.assign(n, 0);
    regions.assign(n, dbm::fed_t());
    seenList.clear();
    partlyEnabled.clear();
    regionActions.clear();
    stuck = true;
    stuckMade = false;

    // Time passing: delay and invariants, then the cut by observation, on the exact zone. The
    // extrapolation stage is not in this chain: its widening is applied to the parts of the
    // delay that leave the stage, when they leave.
    simpleDelay->connect(postDelay);
    extrapolator = nullptr;
    if (extrapolation != nullptr) {
        extrapolator = dynamic_cast<Extrapolator*>(extrapolation);
        if (extrapolator == nullptr)
            throw std::logic_error("the action stage's extrapolation stage cannot widen a single zone");
    }

    // The successors of the current state.
    transition1->connect(filterStage);
    pipeline::Generator<Successor>* last = filterStage;
    for (pipeline::Filter<Successor, Successor>* stage : {copy, successorStage}) {
        if (stage != nullptr) {
            last->connect(stage);
            last = stage;
        }
    }
    last->connect(goBack);
    ownCopies = copy == nullptr;

    // The actions enabled after a delay.
    if (transition2 != nullptr)
        transition2->connect(filterAfterDelay);

    children.prepare();
}

void POActionFilter::finish()
{
    if (source != nullptr)
        resetState();
    selected.clear();
    covered.clear();
    seen.clear();
    regionMade.clear();
    regions.clear();
    children.finish();
}

bool POActionFilter::selects(int32_t action) const noexcept
{
    const bool listed = selected[static_cast<size_t>(action)] != 0;
    return allExcept ? !listed : listed;
}

int32_t POActionFilter::actionOf(const Edge& edge) const
{
    // The controller cannot tell unnamed edges apart: choosing "no name" is choosing all of them.
    const int32_t action = edge.actionId == Edge::no_action ? actionIds - 1 : edge.actionId;
    if (action < 0 || action >= actionIds)
        throw RuntimeException("A controllable edge's action id lies outside the model's action count");
    return action;
}

bool POActionFilter::put(void const** item)
{
    auto* entry = const_cast<POPWEntry*>(static_cast<const POPWEntry*>(*item));
    currentEntry = entry;
    const std::span<const int32_t> listed = store->pendingActions(entry);
    pending.assign(listed.begin(), listed.end());
    store->clearPending(entry);
    if (pending.empty())
        return true;
    allExcept = pending.front() == action::ALL_EXCEPT;

    pipeline::PooledState state(store->stateOf(entry));
    for (int32_t a : pending)
        if (a >= 0)
            selected[static_cast<size_t>(a)] = 1;
    source = state->clone();
    try {
        // The transition stage takes the state over; its successors come back through
        // putSuccessor, the end of them as putSuccessor(null), which resets the stage.
        return transition1->put(state.release());
    } catch (...) {
        resetState();
        throw;
    }
}

bool POActionFilter::putSuccessor(Successor* successor)
{
    return successor == nullptr ? endOfState(false) : playSuccessor(*successor, false);
}

bool POActionFilterD::putSuccessor(Successor* successor)
{
    return successor == nullptr ? endOfState(true) : playSuccessor(*successor, true);
}

void POActionFilter::extrapolate(SymbolicState& state)
{
    if (extrapolator != nullptr)
        extrapolator->extrapolate(state, state.zone);
}

dbm::fed_t POActionFilter::preImage(Transition transition, const dbm::fed_t& target)
{
    dbm::fed_t past = target;
    source->stepBack(transition, past);
    past &= source->zone;
    return past;
}

bool POActionFilter::sourceCanDelay() const
{
    return !source->hasUrgentLocation() && !source->hasEnabledUrgentSync();
}

const dbm::fed_t& POActionFilter::blockedRegion()
{
    if (!blockedMade) {
        blockedMade = true;
        blocked = source->zone;
        if (sourceCanDelay()) {
            // The delayed zone cut by the invariants: its points on a non-strict finite upper
            // bound are those where time stops; only the delay keeps Z0's upper bounds there.
            const pipeline::PooledState delayed(source->clone());
            delayed->delay();
            SymbolicEvalContext context(delayed.get());
            (void)system->checkInvariants(context);
            blocked &= delayed->zone.upperFacets();
        }
    }
    return blocked;
}

void POActionFilter::noteControllerForced(Transition transition, const dbm::fed_t& enabled)
{
    dbm::fed_t must = forcedPart(transition, enabled);
    if (must.isEmpty())
        return;
    if (controllerForced.isEmpty())
        controllerForced = std::move(must);
    else
        controllerForced |= must;
}

void POActionFilter::noteForced(const dbm::fed_t& enabled)
{
    const dbm::fed_t& stop = blockedRegion();
    if (stop.isEmpty() || !enabled.intersects(stop))
        return;
    dbm::fed_t part = enabled;
    part &= stop;
    if (forcedRegion.isEmpty())
        forcedRegion = part;
    else
        forcedRegion |= part;
}

void POActionFilter::reportForced()
{
    if (forcedRegion.isEmpty())
        return;
    // Where time stops and some controllable edge is enabled, a choice must be taken there or
    // give way to another action. Taken there: covered, or enabled at every such point (where
    // time stops, enabled after some delay is enabled now). Waiting is never taken there.
    auto takenThere = [this](int32_t a) {
        const auto i = static_cast<size_t>(a);
        if (covered[i] != 0)
            return true;
        return seen[i] != 0 && regionMade[i] != 0 && !regions[i].intersects(forcedRegion);
    };
    ActionList report{action::FORCED};
    if (allExcept) {
        report.insert(report.end(), pending.begin(), pending.end());
        for (int32_t a : seenList)
            if (takenThere(a))
                report.push_back(a);
    } else {
        for (int32_t a : pending)
            if (a >= 0 && !takenThere(a))
                report.push_back(a);
        if (report.size() == 1)
            return;
    }
    pipeline::PooledState out(source->cloneDiscrete());
    out->zone = source->zone;
    out->tag = static_cast<int32_t>(static_cast<uint32_t>(source->tag) + 1u);
    emit(out.release(), report);
}

void POActionFilter::dropRegion(int32_t action)
{
    const auto i = static_cast<size_t>(action);
    if (regionMade[i] != 0) {
        regionMade[i] = 0;
        regions[i].setEmpty();
    }
}

void POActionFilter::markSeen(int32_t action)
{
    auto& mark = seen[static_cast<size_t>(action)];
    if (mark == 0) {
        mark = 1;
        seenList.push_back(action);
    }
    auto& once = played[static_cast<size_t>(action)];
    if (once == 0) {
        once = 1;
        playedList.push_back(action);
    }
}

void POActionFilter::takePlayed(ActionList& out)
{
    out.assign(playedList.begin(), playedList.end());
    for (int32_t a : playedList)
        played[static_cast<size_t>(a)] = 0;
    playedList.clear();
}

void POActionFilter::emit(SymbolicState* state, const ActionList& actions)
{
    POSuccessor out{state, actions};
    next->put(&out);
}

void POActionFilter::emitDelayed(SymbolicState* state, const ActionList& actions)
{
    pipeline::PooledState held(state);
    extrapolate(*held);
    emit(held.release(), actions);
}

void POActionFilter::emitByObservation(SymbolicState* state, const ActionList& actions)
{
    partition->put(state);
    while (true) {
        pipeline::PooledState part(system->newSymbolicState());
        if (!partition->get(*part))
            return;
        emit(part.release(), actions);
    }
}

void POActionFilter::shrinkStuck(const dbm::fed_t& past)
{
    const dbm::fed_t& region = stuckMade ? stuckRegion : source->zone;
    if (!region.intersects(past))
        return;
    if (!stuckMade) {
        stuckRegion = source->zone;
        stuckMade = true;
    }
    stuckRegion -= past;
    if (stuckRegion.isEmpty()) {
        stuck = false;
        stuckMade = false;
    }
}

bool POActionFilter::playSuccessor(Successor& successor, bool deadlocks)
{
    pipeline::PooledState target(successor.state);
    step(progress);
    // The successor stage has applied the guards and the updates; the invariants of the
    // locations entered cut the zone, and an edge that no valuation may take into them is no
    // move at all: it covers nothing, is not seen and leads nowhere.
    {
        SymbolicEvalContext context(target.get());
        if (!system->checkInvariants(context))
            return true;
    }
    const Edge& edge = *successor.transition[0];
    if (edge.controllable) {
        const int32_t a = actionOf(edge);
        const auto i = static_cast<size_t>(a);
        const bool chosen = !filterActions || selects(a);
        if (forcedReports && (!chosen || covered[i] != 0)) {
            // Another action's edge (let through only to be noted here), or a covered one whose
            // pre-image is not needed below: where it is enabled time may stop.
            dbm::fed_t enabled = preImage(successor.transition, target->zone);
            ++stepBackCount;
            step(progress);
            noteStopMove(successor.transition, enabled, deadlocks);
        }
        if (!chosen)
            return true;
        ++controllableCount;
        if (covered[i] == 0) {
            // The valuations of Z0 from which the action, after some delay, leads here.
            dbm::fed_t enabled = preImage(successor.transition, target->zone);
            ++stepBackCount;
            step(progress);
            if (forcedReports)
                noteStopMove(successor.transition, enabled, deadlocks);
            enabled.down();
            if (regionMade[i] != 0) {
                regions[i] -= enabled;
                if (regions[i].isEmpty()) {
                    covered[i] = 1;
                    dropRegion(a);
                }
            } else {
                dbm::fed_t uncovered = source->zone;
                uncovered -= enabled;
                if (uncovered.isEmpty()) {
                    covered[i] = 1;
                } else {
                    regions[i] = uncovered;
                    regionMade[i] = 1;
                    regionActions.push_back(a);
                }
            }
        }
        markSeen(a);
        single.assign(1, a);
        emitByObservation(target.release(), single);
    } else {
        // The environment may move wherever its edge is enabled, but it must only where the
        // edge is forced (and no controllable edge is: that is settled at the end).
        if (deadlocks && stuck)
            noteEnvironmentForced(successor.transition, target->zone);
        emitByObservation(target.release(), pending);
    }
    return true;
}

dbm::fed_t POActionFilter::forcedPart(Transition transition, const dbm::fed_t& x)
{
    if (x.isEmpty())
        return x;
    if (!sourceCanDelay())
        return source->isUrgentTransition(transition) ? x : dbm::fed_t(x.getDimension());
    invariantScratch.clear();
    source->recordSourceInvariants(invariantScratch, transition);
    dbm::fed_t result(x.getDimension());
    for (const dbm::clock_constraint_t& c : invariantScratch) {
        // x_i - x_j bounded by b stops time where x_j - x_i is bounded by 2 - b (x_i - x_j >= c
        // for x_i - x_j <= c).
        dbm::fed_t part = x;
        if (part.constrain(c.j, c.i, 2 - c.bound))
            result.appendMembers(part);
    }
    return result;
}

bool POActionFilter::mayBeForced(Transition transition)
{
    if (!sourceCanDelay())
        return source->isUrgentTransition(transition);
    invariantScratch.clear();
    source->recordSourceInvariants(invariantScratch, transition);
    return !invariantScratch.empty();
}

void POActionFilter::noteEnvironmentForced(Transition transition, const dbm::fed_t& target)
{
    if (!mayBeForced(transition))
        return;
    dbm::fed_t must = forcedPart(transition, preImage(transition, target));
    if (must.isEmpty())
        return;
    if (environmentForced.isEmpty())
        environmentForced = std::move(must);
    else
        environmentForced |= must;
}

void POActionFilter::noteStopMove(Transition transition, const dbm::fed_t& enabled, bool deadlocks)
{
    if (deadlocks) {
        noteForced(enabled);
        noteControllerForced(transition, enabled);
        return;
    }
    // Safety: the edge may be the controller's way on where time stops.
    const dbm::fed_t& stop = blockedRegion();
    if (stop.isEmpty() || !enabled.intersects(stop))
        return;
    noteControllerForced(transition, enabled);
    if (stopMoveCount == stopMoves.size())
        stopMoves.emplace_back();
    StopMove& move = stopMoves[stopMoveCount++];
    move.edges.assign(transition.begin(), transition.end());
    move.edges.push_back(nullptr);
    move.from = enabled;
    move.from &= stop;
}

void POActionFilter::emitForcedMoves()
{
    if (stopMoveCount == 0 || controllerForced.isEmpty())
        return;
    // Where a controllable edge is forced (time stops on an invariant of its own source
    // location, or cannot pass at all and the edge is urgent) the controller must move, also
    // where the environment must too: it takes one of its edges enabled there. A choice that
    // is itself enabled there is taken; under any other the controller must give way, and
    // since it cannot tell the point apart it may take any of those edges: each such
    // successor is reached under that choice too.
    const dbm::fed_t& must = controllerForced;
    // The choices: the actions of an explicit list; for an all-except list the seen actions
    // one by one, and every other action (waiting too) together, which nothing takes here.
    ActionList rest;
    if (allExcept) {
        rest = pending;
        rest.insert(rest.end(), seenList.begin(), seenList.end());
    }
    auto notTaken = [this](int32_t a) -> const dbm::fed_t* {
        const auto i = static_cast<size_t>(a);
        if (covered[i] != 0)
            return nullptr;
        return regionMade[i] != 0 ? &regions[i] : &source->zone;
    };
    auto emitMove = [this](const StopMove& move, const dbm::fed_t& from, const ActionList& actions) {
        pipeline::PooledState image(source->cloneDiscrete());
        image->zone = from;
        image->tag = source->tag;
        if (takeTransition(*system, *image, Transition(move.edges.data())))
            emitByObservation(image.release(), actions);
    };
    for (size_t k = 0; k < stopMoveCount; ++k) {
        const StopMove& move = stopMoves[k];
        if (!move.from.intersects(must))
            continue;
        dbm::fed_t from = move.from;
        from &= must;
        auto under = [&](int32_t a) {
            const dbm::fed_t* uncovered = notTaken(a);
            if (uncovered == nullptr || !uncovered->intersects(from))
                return;
            dbm::fed_t part = from;
            part &= *uncovered;
            single.assign(1, a);
            const ActionList only = single;
            emitMove(move, part, only);
        };
        if (allExcept) {
            for (int32_t a : seenList)
                under(a);
            emitMove(move, from, rest);
        } else {
            for (int32_t a : pending)
                if (a >= 0)
                    under(a);
        }
    }
}

void POActionFilter::applyEnvironmentForced()
{
    if (!stuck || environmentForced.isEmpty())
        return;
    // Where a controllable edge is forced as well, the controller may move itself and the
    // environment need not: only the rest makes the environment move.
    dbm::fed_t must = environmentForced;
    if (!controllerForced.isEmpty())
        must -= controllerForced;
    if (must.isEmpty())
        return;
    must.down();
    shrinkStuck(must);
}

bool POActionFilter::endOfState(bool deadlocks)
{
    if (deadlocks) {
        reportForced();
        applyEnvironmentForced();
    } else {
        emitForcedMoves();
    }
    // The delay list: the actions that may have to wait.
    bool delayed = allExcept;
    if (allExcept) {
        // Every action not seen waits with the delay move; a seen one that is not taken from
        // every valuation waits under its own name from where it is not, as in an explicit list.
        for (int32_t a : seenList) {
            if (covered[static_cast<size_t>(a)] != 0 || !hasRegion(a))
                continue;
            seenUncovered.emplace_back(a, regionOf(a));  // the deadlock list judges this one
            regionOf(a).up().down();
            partlyEnabled.push_back(a);
        }
    } else {
        for (int32_t a : pending) {
            if (a < 0 || covered[static_cast<size_t>(a)] != 0)
                continue;
            delayed = true;
            if (hasRegion(a)) {
                regionOf(a).up().down();
                partlyEnabled.push_back(a);
            }
        }
    }
    if (!delayed) {
        resetState();
        return true;
    }

    bool report = deadlocks;
    if (sourceCanDelay()) {
        Successor waiting(source->clone(), Transition::empty());
        simpleDelay->put(&waiting);
        // The delayed zone that keeps the observation, without Z0 (both exact, so that what
        // is left is only what waiting reaches) ...
        delayedState = system->newSymbolicState();  // released by the reset if not handed on
        SymbolicState* r = delayedState;
        if (!postDelay->get(*r)) {
            r->zone = source->zone;
            r->zone.setEmpty();
        }
        r->zone -= source->zone;
        // ... and the facets where the observation changes.
        for (;;) {
            pipeline::PooledState facet(system->newSymbolicState());
            if (!postDelay->get(*facet))
                break;
            facets.push_back(facet.get());
            facet.release(); // the list holds it
            step(progress);
        }
        const bool rEmpty = r->zone.isEmpty();
        if (!rEmpty) {
            if (transition2 != nullptr)
                transition2->put(r->clone());
            // The states reached by waiting under an action that is enabled only later.
            for (int32_t a : partlyEnabled) {
                dbm::fed_t& region = regionOf(a);
                region.makeLowerBoundsNonStrict(0);
                single.assign(1, a);
                const ActionList& only = single;
                pipeline::PooledState wait(r->clone());
                wait->zone = region;
                wait->zone &= r->zone;
                step(progress);
                if (!wait->zone.isEmpty())
                    emitDelayed(wait.release(), only);
                for (SymbolicState* facet : facets) {
                    if (!facet->zone.intersects(region))
                        continue;
                    pipeline::PooledState part(facet->clone());
                    part->zone = region;
                    part->zone &= facet->zone;
                    step(progress);
                    if (!part->zone.isEmpty())
                        emitDelayed(part.release(), only);
                }
                markSeen(a);
            }
        }
        // The delay move: the actions it stands for.
        ActionList w;
        if (allExcept) {
            w = pending;
            w.insert(w.end(), seenList.begin(), seenList.end());
        } else {
            for (int32_t a : pending)
                if (a >= 0 && seen[static_cast<size_t>(a)] == 0)
                    w.push_back(a);
        }
        delayedState = nullptr;
        if (!rEmpty)
            emitDelayed(r, w);
        else
            r->release();
        if (deadlocks && rEmpty && stuck) {
            // Time leads out of the observation from the past of every facet: the stuck region
            // loses it wherever they meet (the facet itself may lie outside Z0, e.g. x = 2
            // for Z0 = [0,2), and still be reached from all of it).
            for (SymbolicState* facet : facets) {
                if (!stuck)
                    break;
                dbm::fed_t past = facet->zone;
                past.down();
                shrinkStuck(past);
                step(progress);
            }
        }
        // The facets leave the stage only now: the deadlock check above needs them exact.
        while (!facets.empty()) {
            SymbolicState* facet = facets.back();
            facets.pop_back();
            emitDelayed(facet, w);
        }
        report = deadlocks && rEmpty && stuck;
    }

    if (report && stuck) {
        ActionList k;
        deadlockList(k);
        if (!k.empty()) {
            k.insert(k.begin(), action::WITHDRAW);
            // The zones play no part in a withdraw request; both carry Z0 to stay well formed.
            pipeline::PooledState back(source->cloneDiscrete());
            back->zone = source->zone;
            emit(back.release(), k);
            pipeline::PooledState out(source->cloneDiscrete());
            out->zone = source->zone;
            out->tag = static_cast<int32_t>(static_cast<uint32_t>(source->tag) + 1u);
            emit(out.release(), k);
        }
    }
    resetState();
    return true;
}

void POActionFilter::deadlockList(ActionList& out)
{
    const dbm::fed_t& region = stuckMade ? stuckRegion : source->zone;
    // Whether the controller, picking a, may still get stuck: where a is not enabled yet and
    // the environment cannot move, only partly.
    auto straddles = [&region](const dbm::fed_t& uncovered) {
        return uncovered.intersects(region) && !uncovered.isIncludedIn(region);
    };
    if (allExcept) {
        out = pending;
        for (int32_t a : seenList) {
            if (!hasRegion(a)) {
                out.push_back(a);
                continue;
            }
            // Its uncovered region in Z0, before the waiting region was made of it.
            const dbm::fed_t* uncovered = &regionOf(a);
            for (const auto& [action, raw] : seenUncovered)
                if (action == a)
                    uncovered = &raw;
            if (!uncovered->isUnbounded() && !straddles(*uncovered))
                out.push_back(a);
        }
    } else {
        for (int32_t a : pending) {
            if (a < 0)
                continue;
            if (seen[static_cast<size_t>(a)] == 0 ||
                (hasRegion(a) && (regionOf(a).isUnbounded() || straddles(regionOf(a)))))
                out.push_back(a);
        }
    }
}

void POActionFilter::resetState()
{
    for (int32_t a : pending) {
        if (a < 0)
            continue;
        const auto i = static_cast<size_t>(a);
        selected[i] = 0;
        if (!allExcept) {
            covered[i] = 0;
            seen[i] = 0;
            dropRegion(a);
        }
    }
    for (int32_t a : seenList) {
        const auto i = static_cast<size_t>(a);
        covered[i] = 0;
        seen[i] = 0;
        dropRegion(a);
    }
    for (int32_t a : regionActions)
        dropRegion(a);
    seenList.clear();
    partlyEnabled.clear();
    seenUncovered.clear();
    regionActions.clear();
    postDelay->clear();
    partition->clear();
    for (SymbolicState* facet : facets)
        facet->release();
    facets.clear();
    if (delayedState != nullptr) {
        delayedState->release();
        delayedState = nullptr;
    }
    stuck = true;
    stuckMade = false;
    stuckRegion.setEmpty();
    forcedRegion.setEmpty();
    environmentForced.setEmpty();
    controllerForced.setEmpty();
    for (size_t k = 0; k < stopMoveCount; ++k)
        stopMoves[k].from.setEmpty();
    stopMoveCount = 0;
    blockedMade = false;
    blocked.setEmpty();
    if (source != nullptr) {
        source->release();
        source = nullptr;
    }
    pending.clear();
    allExcept = false;
}

bool POActionFilter::addEnabledAfterDelay(Successor* successor)
{
    const int32_t a = actionOf(*successor->transition[0]);
    SymbolicState& delayed = *successor->state;
    // The valuations of the delayed zone from which the transition leads somewhere: its
    // guards, then its updates and the invariants of the locations it enters.
    pipeline::PooledState image(delayed.clone());
    if (!takeTransition(*system, *image, successor->transition))
        return true;
    step(progress);
    dbm::fed_t enabled = image->zone;
    delayed.stepBack(successor->transition, enabled);
    enabled &= delayed.zone;
    step(progress);
    if (enabled.isEmpty())
        return true;
    enabled.up();
    const auto i = static_cast<size_t>(a);
    if (regionMade[i] == 0) {
        dbm::fed_t uncovered = source->zone;
        uncovered.up().down();
        uncovered -= enabled;
        regions[i] = uncovered;
        regionMade[i] = 1;
        regionActions.push_back(a);
        partlyEnabled.push_back(a);
    } else if (regions[i].intersects(enabled)) {
        regions[i] -= enabled;
    }
    return true;
}

bool POActionFilter::checkInitial(SymbolicState& initial)
{
    partition->put(initial.clone());
    const pipeline::PooledState part(initial.getSystem()->newSymbolicState());
    const bool one = partition->get(*part) && partition->size() == 0;
    partition->clear();
    if (one) {
        initial.zone = part->zone;
        initial.tag = part->tag;
    }
    return one;
}

// ---- glue stages -----------------------------------------------------------------------------

bool POGoBackToActionFilter::put(Successor* successor)
{
    if (successor == nullptr)
        return true;
    if (!successor->transition || successor->transition.isEmpty()) {
        successor->state->release();
        return true;
    }
    return owner.putSuccessor(successor);
}

bool POFilterActions::put(Successor* successor)
{
    if (successor == nullptr)
        return true;
    if (!successor->transition.isEmpty()) {
        const Edge& edge = *successor->transition[0];
        // The safety stage lets the edges of other actions through: they are only noted, for
        // the points where time stops (playSuccessor drops them).
        if (filterActions && edge.controllable && !owner.forcedReports && !owner.selects(owner.actionOf(edge)))
            return true;  // the transition stage keeps the state
        if (owner.ownCopies) {
            Successor own(successor->state->clone(), successor->transition, successor->constraint);
            return next->put(&own);
        }
        return next->put(successor);
    }
    // The end of the state's successors: the copy stage turns the marker into the successor it
    // holds back; without one the marker's state (the source, handed over) goes back here.
    if (owner.ownCopies)
        successor->state->release();
    else
        next->put(successor);
    return owner.putSuccessor(nullptr);
}

bool POFilterActionsAfterDelay::put(Successor* successor)
{
    if (successor == nullptr)
        return true;
    if (successor->transition.isEmpty()) {
        successor->state->release();  // the delayed state's clone, handed over with the marker
        return true;
    }
    const Edge& edge = *successor->transition[0];
    if (!edge.controllable)
        return true;
    const int32_t a = owner.actionOf(edge);
    if (owner.isCovered(a))
        return true;
    if (filterActions && !owner.selects(a))
        return true;
    return owner.addEnabledAfterDelay(successor);
}

} // namespace kolu
