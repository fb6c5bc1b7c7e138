/*
 * Filters successors by a goal expression and supplies factories for the goal, pass-through and
 * copy stages. Each put compares the state's system with the one last analysed; a difference
 * triggers analyse, which picks the part of the goal whose verdicts can be cached. A new goal
 * clears that choice, so the next put on a state with a system analyses afresh.
 */
#include "verifier/stages/reachability_stages.h"

#include "base/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/liveness/liveness_transition_filter.h"

#include <cassert>
#include <typeinfo>

// ---- QueryFilter ---------------------------------------------------------------------------

void QueryFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::EXPRESSION) {
        // shared_from_this may throw; the old goal and its analysis are then still intact, because
        // nothing has been assigned yet.
        goal = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
        analysedFor = nullptr;
        // These raw pointers lead into the old goal's tree, so they must not outlive it.
        remembered = nullptr;
        zonePart = nullptr;
        verdicts.clear();
        evaluations = 0;
    }
}

void QueryFilter::analyse(const System* system)
{
    analysedFor = system;
    remembered = nullptr;
    zonePart = nullptr;
    verdicts.clear();
    if (system == nullptr)
        return;
    DiscreteReads reads;
    Expression& whole = *goal;
    if (collectDiscreteReads(whole, *system, reads)) {
        remembered = &whole;
    } else if (typeid(whole) == typeid(AndExpr)) {
        // "discrete && zone": the left operand is evaluated first and decides alone when it
        // fails, so its verdict can be remembered and the right one evaluated only where
        // it holds, as the conjunction itself does.
        auto& conjunction = static_cast<AndExpr&>(whole);
        if (collectDiscreteReads(*conjunction.getLhs(), *system, reads)) {
            remembered = conjunction.getLhs().get();
            zonePart = conjunction.getRhs().get();
        }
    }
    if (remembered != nullptr)
        verdicts.reset(std::move(reads));
}

bool QueryFilter::put(Successor* item)
{
    if (item == nullptr || item->state == nullptr)
        throw Bug("The query stage needs a successor");
    // Owns the state from here on, so a missing goal, a failed evaluation or a failed goal each
    // return it to its pool.
    pipeline::PooledState state(item->state);
    if (!goal)
        throw Bug(reach_text::NO_GOAL);
    if (state->system != analysedFor)
        analyse(state->system);
    int32_t holds;
    bool evaluated = false;
    try {
        SymbolicEvalContext context(state.get());
        if (remembered == nullptr) {
            evaluated = true;
            holds = goal->evaluate(context);
        } else {
            // remember takes no state: it files the verdict under the state of the latest find, so
            // the two calls must stay paired.
            holds = verdicts.find(*state);
            if (holds == DiscreteVerdictCache::kUnknown) {
                evaluated = true;
                holds = remembered->evaluate(context) != 0 ? 1 : 0;
                verdicts.remember(holds != 0);
            }
            // Runs even after a cache hit, since states with equal locations and variables can
            // differ in their zones.
            if (holds != 0 && zonePart != nullptr) {
                evaluated = true;
                holds = zonePart->evaluate(context) != 0 ? 1 : 0;
            }
        }
    } catch (...) {
        evaluations += evaluated ? 1 : 0; // an evaluation that failed counts too
        throw;
    }
    evaluations += evaluated ? 1 : 0;
    if (holds == 0)
        return false;
    assert(next != nullptr && "QueryFilter used before it was connected");
    // Ownership passes downstream; without this the destructor would recycle a state still in use.
    state.release();
    return next->put(item);
}

// ---- factories -----------------------------------------------------------------------------

pipeline::Connectable* makeQueryFilter(FilterConfiguration&)
{
    return new QueryFilter();
}

pipeline::Connectable* makeCanonizeZoneFilter(FilterConfiguration&)
{
    return new CanonizeZoneFilter();
}

pipeline::Connectable* makeCopyFilter(FilterConfiguration&)
{
    return makeLazyCopyFilter();
}
