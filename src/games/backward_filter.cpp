// Backward propagation of the game search: recomputes the winning and/or
// losing federation of one stored game state from the zones of its successors
// and queues the predecessors when a federation grew.
//
// Working sets of one evaluation (all of the stored zone's dimension):
//   W, L     the target sets: winning for the controller, losing;
//   Bw       the bad set of W: where the opponent can escape out of the good sets;
//   El       the escape set of L: where the controller can leave the losing sets;
//   Fw, Fl   forced good moves: the opponent (Fw) or the controller (Fl) must take a
//            transition into good (resp. losing) zones because time cannot go on;
//   Dw, Dl   forced bad moves, the counterparts for the other player.
// Each union reduces the federation (merge of convex pairs) so that stored federations
// stay small.

#include "games/backward_filter.h"

#include "games/keys.h"
#include "games/strategy.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "verifier/abstract_job.h"

#include <stdexcept>

namespace kolu {

namespace {

using state_t = KoluStateSet::state_t;
using edge_t = KoluStateSet::edge_t;

/** The transition changes nothing: each of its edges loops on its location without an update,
 * so the state it leads to is the one it leaves. */
bool changesNothing(Transition t)
{
    if (!t || t.isEmpty())
        return false;
    for (const Edge* edge : t)
        if (edge->source != edge->target || (edge->update && !edge->update->isConstant()))
            return false;  // an empty update is the constant 1
    return true;
}

/** Whether a move of t into a Büchi goal meets the goal again. Every move does, except a move of
 * the controller's that changes nothing: taken again and again it would hold the play at one
 * moment in the goal, a Zeno play the controller makes itself, which wins nothing. The
 * environment's moves are not held against the controller: a play that the environment keeps at
 * one moment inside the goal is in the goal at every step. */
bool meetsGoalAgain(Transition t, bool uncontrollable)
{
    return uncontrollable || !changesNothing(t);
}

/** A ∪= B: B's members after A's, then A reduced (mode 0). B is left empty. */
void unite(dbm::fed_t& a, dbm::fed_t& b)
{
    if (b.isEmpty())
        return;
    a.appendMembersLast(b);
    a.mergeReduce(0, 0);
}

/** One evaluation of a record: the decoded state and what every edge shares. */
class Evaluation
{
public:
    Evaluation(SymbolicState& state, std::vector<dbm::clock_constraint_t>& invariants)
        : state(state), invariants(invariants)
    {}

    SymbolicState& state;
    std::vector<dbm::clock_constraint_t>& invariants;
    dbm::fed_t zone;        ///< Z, the record's stored zone
    uint32_t dim = 1;
    bool canDelay = true;
    // mayForce's answer for the transition asked last (the edges of one record ask twice).
    bool forceChecked = false;
    bool forcePossible = false;
    Transition forceFor;

    dbm::fed_t empty() const { return dbm::fed_t(dim); }

    /** The predecessor of x through t from the state, reduced; empty for an empty x. */
    dbm::fed_t pred(Transition t, dbm::fed_t x) const
    {
        if (x.isEmpty())
            return x;
        state.stepBack(t, x, nullptr);
        x.mergeReduce(0, 0);
        return x;
    }

    /** The predecessor of (target zone minus part), the difference reduced before the step. */
    dbm::fed_t predOfRest(Transition t, const dbm::fed_t& targetZone, const dbm::fed_t& part) const
    {
        dbm::fed_t rest = targetZone;
        if (!part.isEmpty()) {
            rest.subtract(part);
            rest.mergeReduce(0, 0);
        }
        return pred(t, std::move(rest));
    }

    /** Whether Forced can be non-empty for t at all: true when time can pass and some source
     * location of t has an invariant, or when time cannot pass and t is urgent. Lets the
     * callers skip the step back of sets that would be dropped. Records the invariants. */
    bool mayForce(Transition t)
    {
        if (forceChecked && t == forceFor)
            return forcePossible;
        if (canDelay) {
            invariants.clear();
            state.recordSourceInvariants(invariants, t);
            forcePossible = !invariants.empty();
        } else {
            forcePossible = state.isUrgentTransition(t);
        }
        forceChecked = true;
        forceFor = t;
        return forcePossible;
    }

    /** Forced(x) for a t that passed mayForce: without delay x itself; otherwise the part of x
     * where time cannot go on inside t's source locations (for every recorded invariant
     * x_i - x_j bounded by b, x constrained by x_j - x_i bounded by 2 - b: for x_i - x_j <= c
     * this is x_i - x_j >= c). */
    dbm::fed_t forced(dbm::fed_t x) const
    {
        if (!canDelay || x.isEmpty())
            return x;
        dbm::fed_t result(dim);
        for (const dbm::clock_constraint_t& c : invariants) {
            dbm::fed_t part = x;
            if (part.constrain(c.j, c.i, 2 - c.bound))
                result.appendMembers(part);
        }
        return result;
    }

    /** Forced(Pred_t(x)). */
    dbm::fed_t forcedPred(Transition t, const dbm::fed_t& x)
    {
        if (x.isEmpty() || !mayForce(t))
            return empty();
        return forced(pred(t, x));
    }

    /** Forced(Pred_t(targetZone - part)). */
    dbm::fed_t forcedPredOfRest(Transition t, const dbm::fed_t& targetZone, const dbm::fed_t& part)
    {
        if (targetZone.isEmpty() || !mayForce(t))
            return empty();
        return forced(predOfRest(t, targetZone, part));
    }

    /** x restricted to Z. */
    void restrictToZone(dbm::fed_t& x) const
    {
        if (zone.size() == 1)
            x.intersectZone(zone.front());
        else
            x.intersect(zone);
    }

    /** The part of Z where the predicate holds (empty when it holds nowhere); Z is restored. */
    dbm::fed_t where(Expression& predicate)
    {
        state.zone = zone;
        SymbolicEvalContext context(&state);
        const int32_t holds = predicate.evaluate(context);
        dbm::fed_t part = holds != 0 ? state.zone : empty();
        state.zone = zone;
        return part;
    }
};

} // namespace

KoluBackwardFilter::~KoluBackwardFilter() = default;

void KoluBackwardFilter::setProperty(const char* key, void* value)
{
    auto flagValue = [value] { return value != nullptr && *static_cast<bool*>(value); };
    if (key == key::STATESET) {
        stateSet = static_cast<KoluStateSet*>(value);
    } else if (key == key::STORESTRATEGY) {
        strategy = static_cast<Strategy*>(value);
    } else if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == key::COOPERATE) {
        cooperate = flagValue();
    } else if (key == pipeline::key::SILENT) {
        silent = flagValue();
    } else if (key == pipeline::key::JOB) {
        progressJob = static_cast<AbstractJob*>(value);
        if (!goal && !avoid && value != nullptr) {
            auto* job = static_cast<AbstractJob*>(value);
            avoid = job->getArgument(0);
            goal = job->getArgument(1);
        }
    } else if (key == key::WIN) {
        // shared_from_this throws std::bad_weak_ptr for an expression no shared pointer holds.
        goal = value != nullptr ? static_cast<Expression*>(value)->shared_from_this() : nullptr;
    } else if (key == key::LOSE) {
        avoid = value != nullptr ? static_cast<Expression*>(value)->shared_from_this() : nullptr;
    } else if (key == key::FORCE_EXPLORE_ALL) {
        forceExploreAll = flagValue();
    } else if (key == key::BUCHI) {
        buchi = flagValue();
    } else if (key == key::WINCOUNTER) {
        winCounter = static_cast<base::PointerSet*>(value);
    }
}

template <bool propagateWinning, bool propagateLosing>
bool BackPropagationFilter<propagateWinning, propagateLosing>::put(void const** item)
{
    const auto* key = static_cast<const waitingkey_t*>(*item);
    state_t* const y = key->state;

    // A stale state is explored before it is evaluated: queue it forward and postpone it.
    if (y->has(flag::STALE)) {
        y->flags |= flag::PRIORITY;
        if (KoluStateSet::requestForward(y)) {
            waitingkey_t forward{y, FORWARD_ENTRY, {}};
            next->put(&forward);
        }
        y->flags &= ~flag::PRIORITY;
        y->flags |= flag::POSTPONED;
        return true;
    }
    // Postpone once while a successor still waits for its own backward evaluation.
    if (y->has(flag::POSTPONED)) {
        y->flags &= ~flag::POSTPONED;
    } else {
        for (const edge_t* edge : y->outgoing) {
            if (edge->target != y && edge->target->has(flag::BACKWARD)) {
                y->flags &= ~flag::PRIORITY;
                y->flags |= flag::POSTPONED;
                return true;
            }
        }
    }

    const pipeline::PooledState pooled(system->newSymbolicState());
    Evaluation ev(*pooled, invariants);
    const auto locationsId = static_cast<uint32_t>(y->locations);
    const auto integersId = static_cast<uint32_t>(y->integers);
    const uint32_t keyHash = y->hash;
    auto rule = [&](const dbm::fed_t& zones, uintptr_t action, int ruleSet) {
        if (strategy != nullptr && !zones.isEmpty())
            strategy->addZones(locationsId, integersId, keyHash, zones, action, ruleSet);
    };

    bool repeat;
    do {
        repeat = false;
        if (strategy != nullptr)
            strategy->beginEvaluation();
        stateSet->decode(y, ev.state);
        ev.zone = ev.state.zone;
        ev.dim = ev.zone.getDimension();
        ev.canDelay = !ev.state.hasUrgentLocation() && !ev.state.hasEnabledUrgentSync();
        ev.forceChecked = false;

        // What the strategy already covers in this discrete state: a move is recorded only
        // where it makes progress, from valuations that were not winning before this
        // evaluation into zones that were. Rule sets without overlap drop the covered part
        // themselves; with overlap (every winning action kept) a move between winning
        // valuations would let a play under the strategy go round a loop for ever.
        dbm::fed_t covered = ev.empty();
        if constexpr (propagateWinning) {
            if (strategy != nullptr && strategy->allowsOverlap())
                strategy->coveredZones(locationsId, integersId, keyHash, covered);
        }
        moves.clear();

        dbm::fed_t W = ev.empty(), Bw = ev.empty(), Fw = ev.empty(), Dw = ev.empty();
        dbm::fed_t L = ev.empty(), El = ev.empty(), Fl = ev.empty(), Dl = ev.empty();
        if constexpr (propagateWinning) {
            W = stateSet->winning(y);
            Bw = stateSet->losing(y);
        }
        if constexpr (propagateLosing) {
            L = stateSet->losing(y);
            El = stateSet->winning(y);
        }

        for (const edge_t* edge : y->outgoing) {
            // A state with many successors and large federations takes long to evaluate:
            // every edge counts as progress, so reports (and interruptions) keep coming.
            if (progressJob != nullptr && !silent)
                progressJob->tick();
            state_t* const target = edge->target;
            const Transition t = edge->transition;
            const bool uncontrollable = !cooperate && !t.isControllable();
            const dbm::fed_t targetZone = stateSet->zoneOf(target);
            dbm::fed_t good = ev.empty();
            dbm::fed_t lost = ev.empty();
            if constexpr (propagateWinning) {
                good = stateSet->winning(target);
                if (buchi && target->has(flag::GOAL) && meetsGoalAgain(t, uncontrollable)) {
                    dbm::fed_t accepting = stateSet->accepting(target);
                    accepting.unionWith(good);
                    good = accepting;
                }
            }
            if constexpr (propagateLosing)
                lost = stateSet->losing(target);

            if (uncontrollable) {
                if constexpr (propagateLosing) {
                    dbm::fed_t p = ev.pred(t, lost);
                    rule(p, actionKey(t), 0);
                    unite(L, p);
                }
                if constexpr (propagateWinning) {
                    dbm::fed_t b = ev.predOfRest(t, targetZone, good);
                    unite(Bw, b);
                }
                if constexpr (propagateLosing) {
                    dbm::fed_t d = ev.forcedPredOfRest(t, targetZone, lost);
                    unite(Dl, d);
                }
                if constexpr (propagateWinning) {
                    dbm::fed_t f = ev.forcedPred(t, good);
                    unite(Fw, f);
                }
            } else {
                if constexpr (propagateWinning) {
                    dbm::fed_t p = ev.pred(t, good);
                    if (!p.isEmpty())
                        p.subtract(Bw);
                    if (strategy != nullptr && !p.isEmpty())
                        moves.emplace_back(actionKey(t), p);
                    unite(W, p);
                }
                if constexpr (propagateLosing) {
                    dbm::fed_t e = ev.predOfRest(t, targetZone, lost);
                    unite(El, e);
                }
                if constexpr (propagateWinning) {
                    dbm::fed_t d = ev.forcedPredOfRest(t, targetZone, good);
                    unite(Dw, d);
                }
                if constexpr (propagateLosing) {
                    dbm::fed_t f = ev.forcedPred(t, lost);
                    unite(Fl, f);
                }
            }
        }

        // Büchi objectives: where time may pass for ever inside the accepting zones without
        // the opponent having a way out, the goal holds again and again as time goes on: the
        // play meets the objective by waiting, as by a move that re-enters the goal.
        dbm::fed_t stay = ev.empty();
        if constexpr (propagateWinning) {
            if (buchi && ev.canDelay && y->has(flag::GOAL)) {
                stay = stateSet->accepting(y);
                stay.subtract(Bw);
                ev.restrictToZone(stay);
                if (!stay.isEmpty()) {
                    dbm::fed_t leave = stay;
                    leave.up();
                    leave.subtract(stay);
                    if (!leave.isEmpty()) {
                        leave.down();
                        stay.subtract(leave);
                    }
                    dbm::fed_t waits = stay;  // unite takes the members of its second argument
                    unite(W, waits);
                }
            }
        }

        // Goal and avoid parts of the zone: the avoid part is never winning, the goal part
        // never losing (in Büchi games the goal part is handled through the accepting zones).
        dbm::fed_t A = ev.empty();
        if (y->has(flag::GOAL | flag::AVOID)) {
            dbm::fed_t G = ev.empty();
            if (y->has(flag::AVOID) && avoid)
                A = ev.where(*avoid);
            if (!buchi && y->has(flag::GOAL) && goal) {
                G = ev.where(*goal);
                G.subtract(A);
            }
            if constexpr (propagateWinning) {
                W.subtract(A);
                Fw.subtract(A);
                Bw.subtract(G);
                Dw.subtract(G);
            }
            if constexpr (propagateLosing) {
                L.subtract(G);
                Fl.subtract(G);
                El.subtract(A);
                Dl.subtract(A);
            }
        }

        // Combination of the working sets.
        if constexpr (propagateWinning && propagateLosing) {
            W.subtract(L);
            El.subtract(L);
            Fl.subtract(W);
            unite(L, Fl);
            Dl.subtract(L);
            unite(El, Dl);
            Dw.subtract(W);
            unite(Bw, Dw);
            Fw.subtract(L);
            unite(W, Fw);
        } else if constexpr (propagateWinning) {
            Dw.subtract(W);
            unite(Bw, Dw);
            unite(W, Fw);
        } else {
            El.subtract(L);
            unite(L, Fl);
            Dl.subtract(L);
            unite(El, Dl);
        }

        // The moves of the strategy, recorded once every escape of the opponent is known: a
        // move computed before the uncontrollable edges that follow it in the record's edge
        // list saw only part of the opponent's set. Moves are kept to the record's zone (the
        // predecessors reach beyond it, where the opponent's escapes were not looked for; the
        // rules are shared by every record of the discrete state) and out of the opponent's
        // set, of the avoid part and of the losing zones, as W is.
        if constexpr (propagateWinning) {
            for (auto& [action, p] : moves) {
                ev.restrictToZone(p);
                p.subtract(Bw);
                p.subtract(A);
                if constexpr (propagateLosing)
                    p.subtract(L);
                if (!covered.isEmpty())
                    p.subtract(covered);
                // Where the goal holds for ever as time passes a Büchi play waits there.
                if (!stay.isEmpty())
                    p.subtract(stay);
                rule(p, action, 1);
            }
        }

        // Closure under time: the target set becomes the part of Z from which time leads into
        // it without passing through the opponent's set. Without delay only the opponent's set
        // is removed.
        auto closeUnderTime = [&](dbm::fed_t& target, dbm::fed_t& opponent, int ruleSet) {
            if (ev.canDelay) {
                ev.restrictToZone(target);
                ev.restrictToZone(opponent);
                if (ev.zone.size() == 1) {
                    target.timedPredecessor(opponent, ev.zone.front().getMatrix());
                } else {
                    target.timedPredecessor(opponent);
                    ev.restrictToZone(target);
                }
                if (target.size() > 2)
                    target.mergeReduce(0, 2);
                rule(target, 0, ruleSet);
            } else {
                target.subtract(opponent);
                target.mergeReduce(0, 0);
                ev.restrictToZone(target);
                // Where time cannot pass, what no move of this side won was won through the
                // other side's forced move (an environment's edge out of an urgent location, an
                // urgent send it joins): the rule there is to make no move, and the rule is
                // recorded so that a later evaluation finds these valuations covered. Left
                // unrecorded, a move between valuations that were all winning already (an idle
                // loop of another process) became their rule, and a play under the strategy
                // went round it for ever instead of letting the forced move come.
                rule(target, 0, ruleSet);
            }
            opponent.setEmptyWithDimension(1);
        };
        if constexpr (propagateWinning)
            closeUnderTime(W, Bw, 1);
        if constexpr (propagateLosing)
            closeUnderTime(L, El, 0);

        // Store what grew.
        bool changed = false;
        if constexpr (propagateWinning) {
            dbm::fed_t& stored = stateSet->winning(y);
            if (!W.isIncludedIn(stored)) {
                stored = W;
                stored.intern();
                changed = true;
                if (winCounter != nullptr && y->has(flag::GOAL) && stateSet->accepting(y).isIncludedIn(stored))
                    winCounter->insert(y);
            }
        }
        if constexpr (propagateLosing) {
            dbm::fed_t& stored = stateSet->losing(y);
            if (!L.isIncludedIn(stored)) {
                stored = L;
                stored.intern();
                changed = true;
            }
        }
        if (!changed)
            break;

        bool decided;
        if constexpr (propagateWinning && propagateLosing) {
            dbm::fed_t rest = ev.zone;
            rest.subtract(stateSet->winning(y));
            rest.subtract(stateSet->losing(y));
            decided = rest.isEmpty();
        } else if constexpr (propagateWinning) {
            decided = ev.zone.isIncludedIn(stateSet->winning(y));
        } else {
            decided = ev.zone.isIncludedIn(stateSet->losing(y));
        }
        if (decided) {
            y->flags |= flag::DECIDED;
            y->flags &= ~flag::POSTPONED;
        }

        // Propagation to the predecessors; a refused request of the state itself (a self-loop
        // whose entry is still pending) evaluates the state again at once.
        for (const edge_t* edge : y->incoming) {
            state_t* const source = edge->source;
            if ((!forceExploreAll && source->has(flag::DECIDED)) || source->has(flag::STALE))
                continue;
            if (KoluStateSet::requestBackward(source, false)) {
                waitingkey_t backward{source, BACKWARD_ENTRY, {}};
                next->put(&backward);
            } else if (source == y) {
                repeat = true;
            }
        }
    } while (repeat);
    return true;
}

template class BackPropagationFilter<true, false>;
template class BackPropagationFilter<false, true>;
template class BackPropagationFilter<true, true>;

KoluBackwardFilter* makeBackPropagationFilter(bool propagateWinning, bool propagateLosing)
{
    if (propagateWinning && propagateLosing)
        return new BackPropagationFilter<true, true>();
    if (propagateWinning)
        return new BackPropagationFilter<true, false>();
    if (propagateLosing)
        return new BackPropagationFilter<false, true>();
    throw std::invalid_argument("a backward propagation stage propagates at least one side");
}

} // namespace kolu
