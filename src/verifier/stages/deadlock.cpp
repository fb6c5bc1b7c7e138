/*
 * Works out from which clock valuations of a symbolic state a transition can be taken, and cuts
 * the state's zone down accordingly for the two predicates. DeadlockHelper::put() first lets
 * collect() list the enabled transitions, then sends one successor for each through the copy and
 * successor stages to step(), which passes a federation to the predicate's adapter. The adapter
 * updates the predicate's working federation, and a false answer from it comes back to put() as
 * the stop flag. Lists, flag and scratch federations are members, so a predicate can evaluate only
 * one state at a time.
 */
#include "verifier/stages/deadlock.h"

#include "base/errors.h"
#include "model/network/edge.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "verifier/filter_configuration.h"

#include <cassert>
#include <ostream>

// ---- DeadlockHelper ------------------------------------------------------------------------

namespace {

/** A transition whose every edge has a clock guard without clock constraints. */
bool hasOnlyTrivialClockGuards(Transition transition)
{
    // An edge without a clock guard counts as trivial too.
    for (Edge* edge : transition)
        if (edge->clockGuard && !edge->clockGuard->trivial)
            return false;
    return true;
}

// Moves ownership to the child list and keeps a plain typed pointer for wiring. A missing stage
// comes through as null, which the constructor tests after all three calls.
template <typename T>
T* adopt(pipeline::ChildList& children, std::unique_ptr<T> stage)
{
    T* raw = stage.release();
    children.add(raw);
    return raw;
}

} // namespace

DeadlockHelper::DeadlockHelper(FilterConfiguration& configuration)
{
    transitionStage = adopt(children, configuration.getAs<pipeline::Filter<SymbolicState, Successor>>(stage_name::TRANSITION));
    successorStage = adopt(children, configuration.getAs<pipeline::Filter<Successor, Successor>>(stage_name::SUCCESSOR));
    copyStage = adopt(children, configuration.getAs<pipeline::Filter<Successor, Successor>>(stage_name::COPY));
    if (transitionStage == nullptr || successorStage == nullptr || copyStage == nullptr)
        throw Bug(deadlock_text::MISSING_STAGES); // the child list deletes what was made
    // Both adapters capture this, so they are tied to the helper's address.
    auto* collector = pipeline::makeSinkAdapter<Successor>([this](Successor* item) { return collect(item); });
    children.add(collector);
    auto* stepper = pipeline::makeSinkAdapter<Successor>([this](Successor* item) { return step(item); });
    children.add(stepper);
    transitionStage->connect(collector);
    copyStage->connect(successorStage);
    successorStage->connect(stepper);
}

DeadlockHelper::~DeadlockHelper() = default;

void DeadlockHelper::setProperty(const char* key, void* value)
{
    children.setProperty(key, value);
    // Compares addresses, not characters: callers must pass the key constant itself.
    if (key == pipeline::key::SYSTEM)
        system = static_cast<System*>(value);
}

bool DeadlockHelper::collect(Successor* item)
{
    if (item == nullptr)
        return true;
    if (item->transition.isEmpty()) {
        // The end of the series hands over the probe state given to the transition stage.
        item->state->release();
        return true;
    }
    // Interned because the lists are read after the item has gone.
    const Transition t = Transition::intern(item->transition.data());
    if (hasOnlyTrivialClockGuards(t))
        first.push_back(t);
    else
        later.push_back(t);
    return true;
}

bool DeadlockHelper::put(SymbolicState* state)
{
    assert(state != nullptr && "DeadlockHelper needs a state");
    assert(next != nullptr && "DeadlockHelper used before it was connected");
    // Must come before the transition stage runs, since collect() fills these lists during that
    // call.
    first.clear();
    later.clear();
    stop = false;
    // The transition stage takes over the state it is given (it releases it when it throws),
    // so it works on a copy: the examined state belongs to the caller.
    transitionStage->put(state->clone());
    // With no transition nothing is emitted: "deadlock" then keeps the whole zone and "not
    // deadlock" keeps none of it.
    if (first.empty() && later.empty())
        return true;
    examined = state;
    try {
        // Each successor carries the examined state; the copy stage hands on copies of it.
        auto offer = [&](Transition t) {
            Successor successor(state, t);
            copyStage->put(&successor);
        };
        for (auto it = first.rbegin(); it != first.rend() && !stop; ++it)
            offer(*it);
        for (auto it = later.begin(); it != later.end() && !stop; ++it)
            offer(*it);
        // Lets the copy stage hand on the successor it still holds (with this clone).
        Successor last(state->clone(), Transition::empty());
        // Also runs after a stop; step() then merely lets go of the state it receives.
        copyStage->put(&last);
    } catch (...) {
        copyStage->finish(); // forget the successor the copy stage may still hold
        examined = nullptr;
        throw;
    }
    examined = nullptr;
    return !stop;
}

bool DeadlockHelper::step(Successor* item)
{
    if (item == nullptr)
        return true;
    // Takes charge of the successor's state, so every way out of this method gives it back.
    pipeline::PooledState target(item->state);
    if (stop) // the answer is known; the copy stage's last successor needs no work
        return true;
    SymbolicEvalContext targetContext(target.get());
    if (!system->checkInvariants(targetContext) || target->zone.isEmpty())
        return true;
    // Taken after the invariant check, so only valuations allowed in the target are stepped back.
    predecessors = target->zone;
    examined->stepBack(item->transition, predecessors);
    // Where the state may not delay, only valuations that can take the transition at once count,
    // so the past is not added.
    if (!examined->forbidsDelay()) {
        bool stopped = false;
        if (system->hasStopWatches) {
            // Two words for each started group of 32 clocks: 33 clocks give 2 * ((33 + 31) / 32) =
            // 4. Assigning also clears the bits of the previous step.
            stoppedClocks.assign(2 * ((system->clocks.size() + 31) / 32), 0);
            SymbolicEvalContext sourceContext(examined);
            stopped = system->computeStoppedClocks(sourceContext, stoppedClocks.data());
        }
        if (stopped)
            predecessors.downWithStopped(stoppedClocks.data());
        else
            predecessors.down();
    }
    // The zone has been copied, so the state can go back before the next stage runs.
    target.reset();
    // The refusal is kept in the flag and not returned, so the stages in between carry on normally
    // and the loops in put() end by themselves.
    if (!next->put(&predecessors))
        stop = true;
    return true;
}

// ---- the predicates ------------------------------------------------------------------------

namespace {

SymbolicState* symbolicStateOf(EvaluationContext& context)
{
    SymbolicState* state = context.getSymbolicState();
    if (state == nullptr)
        throw QueryError(deadlock_text::NOT_SYMBOLIC);
    return state;
}

/** Makes the helper and the adapter, connects, sends the System and prepares. */
template <typename F>
DeadlockHelper* buildHelper(FilterConfiguration& configuration, System& system, pipeline::ChildList& children,
                            F adapterFunction)
{
    auto* helper = new DeadlockHelper(configuration);
    children.add(helper);
    auto* adapter = pipeline::makeSinkAdapter<dbm::fed_t>(std::move(adapterFunction));
    children.add(adapter);
    helper->connect(adapter);
    // The System has to reach the helper and its stages before they are prepared.
    children.setProperty(pipeline::key::SYSTEM, &system);
    children.prepare();
    return helper;
}

} // namespace

DeadlockPredicate::DeadlockPredicate(FilterConfiguration& configuration, System& system)
    : configuration(configuration), system(system), working(1)
{
    // Answers false once nothing is left, as further transitions cannot change an empty result.
    helper = buildHelper(configuration, system, children, [this](dbm::fed_t* enabling) {
        working.subtract(*enabling);
        return !working.isEmpty();
    });
}

DeadlockPredicate::~DeadlockPredicate() = default;

std::shared_ptr<Expression> DeadlockPredicate::negate()
{
    return std::make_shared<NotDeadlockPredicate>(configuration, system);
}

int32_t DeadlockPredicate::evaluate(EvaluationContext& context)
{
    SymbolicState* state = symbolicStateOf(context);
    // Starts from the whole zone. With x in [0,10] and transitions possible for x <= 4 and for x
    // >= 6, what remains is 4 < x < 6 and the answer is 1.
    working = state->zone;
    try {
        helper->put(state);
    } catch (...) {
        // The state's zone is assigned only after success, so a throw leaves it unchanged.
        working.setEmptyWithDimension(1);
        throw;
    }
    state->zone = working;
    working.setEmptyWithDimension(1);
    return state->zone.isEmpty() ? 0 : 1;
}

std::ostream& DeadlockPredicate::print(std::ostream& out) const
{
    return out << "deadlock";
}

NotDeadlockPredicate::NotDeadlockPredicate(FilterConfiguration& configuration, System& system)
    : configuration(configuration), system(system), working(1)
{
    helper = buildHelper(configuration, system, children, [this](dbm::fed_t* enabling) {
        // Never asks to stop, because each further transition may add valuations.
        working.unionWith(*enabling);
        return true;
    });
}

NotDeadlockPredicate::~NotDeadlockPredicate() = default;

std::shared_ptr<Expression> NotDeadlockPredicate::negate()
{
    return std::make_shared<DeadlockPredicate>(configuration, system);
}

int32_t NotDeadlockPredicate::evaluate(EvaluationContext& context)
{
    SymbolicState* state = symbolicStateOf(context);
    // The union needs the dimension of the zone it is later intersected with.
    working.setEmptyWithDimension(state->zone.getDimension());
    try {
        helper->put(state);
    } catch (...) {
        working.setEmpty();
        throw;
    }
    // The intersection is needed because stepping back in time can reach valuations outside the
    // zone.
    state->zone &= working;
    working.setEmpty();
    return state->zone.isEmpty() ? 0 : 1;
}

std::ostream& NotDeadlockPredicate::print(std::ostream& out) const
{
    return out << "not deadlock";
}

void NotDeadlockPredicate::normalise()
{
    throw Bug(deadlock_text::NORMALISE);
}

std::shared_ptr<Expression> makeDeadlockExpression(FilterConfiguration& configuration, System& system)
{
    return std::make_shared<DeadlockPredicate>(configuration, system);
}
