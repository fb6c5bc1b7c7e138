#include "smc/run_observer.h"

#include "model/analysis/read_write.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "smc/predicate_context.h"
#include "verifier/abstract_job.h"

#include <algorithm>
#include <cmath>

namespace smc {

namespace {

/** Evaluates the predicate over the state (contexts need a mutable state; conditions do
 * not write it), strict clock bounds with the tolerance of clock tests. */
int32_t evaluateOver(Expression& expression, const ConcreteState& state)
{
    PredicateEvalContext context(const_cast<ConcreteState*>(&state));
    return expression.evaluate(context);
}

} // namespace

// ---- bounded-run part -------------------------------------------------------------------

BoundedRunObserver::BoundedRunObserver(std::shared_ptr<System> system,
                                       const std::shared_ptr<Expression>& boundClockExpression, int32_t timeBound,
                                       uint64_t stepBound):
    system(std::move(system)), timeBound(timeBound), stepBound(stepBound)
{
    boundClock = this->system ? this->system->timeClock : 1;
    if (boundClockExpression)
        boundClock = static_cast<int64_t>(boundClockExpression->evaluate(defaultEvaluationContext()));
}

void BoundedRunObserver::tick()
{
    if (job && !silent)
        job->tick();
}

std::pair<bool, double> BoundedRunObserver::beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                                        double delay)
{
    if (recorder != nullptr)
        recorder->beforeDelay(state, rates, delay);
    if (stepBound != no_step_bound && (steps >= stepBound || (std::isinf(delay) && delay > 0)))
        return {false, 0.0};
    bool cont = true;
    if (timeBound > 0) {
        const double c = state.clockValues()[boundClock];
        const double b = static_cast<double>(timeBound);
        // The bound clock moves at its own rate, which a location may set (x' == 2, or 0 for a
        // stopped clock): the bound is reached after (b - c) / rate units of time.
        const double rate =
            boundClock >= 0 && static_cast<size_t>(boundClock) < rates.size() ? rates[boundClock] : 1.0;
        // A run ends at its bound: the delay that would carry the clock past it stops there,
        // and a run already standing at (or beyond) it lets no more time pass, so that nothing
        // after the bound is ever observed (an edge taken at the bound leaves the run there).
        if (c >= b) {
            if (delay > 0) {
                cont = false;
                delay = 0.0;
            }
        } else if (rate > 0) {
            const double left = (b - c) / rate;
            // A delay that carries the clock onto the bound within the tolerance of clock
            // tests ends where the clock reaches it: the run goes on through the edges of
            // that instant (a reset there keeps it going), and ends at its next delay. A
            // delay computed from another clock (an invariant on t while x was reset at an
            // integer moment) lands on the bound only up to rounding.
            if (delay > left + ConcreteState::tolerance * b / rate) {
                cont = false;
                delay = left;
            }
        } else if (std::isinf(delay)) {
            // The bound clock stands still and nothing else will ever happen: the bound is
            // never reached, and the run ends after the bound's remaining units of time.
            cont = false;
            delay = b - c;
        }
    }
    return {cont, delay};
}

bool BoundedRunObserver::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    if (recorder != nullptr)
        recorder->afterDelay(state, process, delay);
    if (stepBound != no_step_bound && process == -1)
        return false;
    tick();
    return true;
}

void BoundedRunObserver::onTransition(Edge* const* edges, const ConcreteState& state)
{
    if (recorder != nullptr)
        recorder->onTransition(edges, state);
}

bool BoundedRunObserver::afterTransition(const ConcreteState&, Edge* const*)
{
    ++steps;
    if (steps >= stepBound)
        return false;
    tick();
    return true;
}

void BoundedRunObserver::finish(const ConcreteState& state)
{
    if (recorder != nullptr) {
        AbstractTraceRecorder* r = recorder;
        recorder = nullptr;
        r->onEnd(state);
    }
}

// ---- run observer with a stop predicate ---------------------------------------------------

RunObserver::RunObserver(std::shared_ptr<System> system, const std::shared_ptr<Expression>& boundClockExpression,
                         std::shared_ptr<Expression> predicate, int32_t timeBound, uint64_t stepBound):
    BoundedRunObserver(std::move(system), boundClockExpression, timeBound, stepBound),
    predicate(std::move(predicate))
{
    if (this->predicate && this->system) {
        ReadWriteVisitor visitor(*this->system);
        predicateReadsClocks = visitor.usesClocks(*this->predicate);
    }
}

RunObserver RunObserver::exploration(std::shared_ptr<System> system, std::shared_ptr<Expression> predicate)
{
    RunObserver observer(std::move(system), nullptr, nullptr, 0, no_step_bound);
    observer.predicate = std::move(predicate);
    return observer;
}

bool RunObserver::holds(const ConcreteState& state) const
{
    return predicate && evaluateOver(*predicate, state) != 0;
}

bool RunObserver::holdsAtStart(const ConcreteState& initial)
{
    if (system)
        system->resetSystemHeldValues();
    return holds(initial);
}

std::pair<bool, double> RunObserver::beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                                 double delay)
{
    auto [cont, d] = BoundedRunObserver::beforeDelay(state, rates, delay);
    if (predicateReadsClocks && d > 0) {
        // The predicate is false now (or the run would have ended): the first moment after
        // now within the delay, if there is one, ends the run there.
        const DelayMoment first = delays.firstMoment(*predicate, const_cast<ConcreteState&>(state), rates, d, true);
        if (first.found) {
            reached = true;
            d = first.delay;
        }
    }
    return {cont, d};
}

bool RunObserver::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    bool answer = BoundedRunObserver::afterDelay(state, process, delay);
    if (predicateReadsClocks) {
        const bool value = evaluateOver(*predicate, state) != 0;
        reached = value;
        answer = !value;
    }
    return answer;
}

bool RunObserver::afterTransition(const ConcreteState& state, Edge* const* edges)
{
    const bool answer = BoundedRunObserver::afterTransition(state, edges);
    if (predicate && evaluateOver(*predicate, state) != 0) {
        reached = true;
        return false;
    }
    return answer;
}

bool RunObserver::afterDelayUnobserved(const ConcreteState& state, int64_t process, double delay)
{
    return BoundedRunObserver::afterDelay(state, process, delay);
}

bool RunObserver::afterTransitionTracking(const ConcreteState& state, Edge* const* edges)
{
    const bool answer = BoundedRunObserver::afterTransition(state, edges);
    if (predicate) {
        reached = evaluateOver(*predicate, state) != 0;
        if (reached)
            return false;
    }
    return answer;
}

} // namespace smc
