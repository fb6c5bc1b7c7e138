#include "smc/value_recorder.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/strategy_interface.h"
#include "simulation/run_loop.h"
#include "simulation/trace_generator.h"
#include "smc/observed_value.h"
#include "smc/predicate_context.h"

#include <algorithm>
#include <cmath>

namespace smc {

ValueObserver::ValueObserver(std::shared_ptr<System> system, std::shared_ptr<Expression> expression,
                             bool namesClock, const std::shared_ptr<Expression>& boundClockExpression,
                             int32_t timeBound, uint64_t stepBound):
    BoundedRunObserver(std::move(system), boundClockExpression, timeBound, stepBound),
    namesClock(namesClock),
    expression(std::move(expression)),
    recordAfterDelay(namesClock)
{
    if (this->expression)
        position = this->expression->position;
    regions = collectReadRegions(*this->system, this->expression.get());
    if (this->expression && !namesClock)
        recordAfterDelay = regions.readsClocks;
    if (this->expression && !namesClock && regions.readsClocks) {
        formula = clockFormula(*this->expression);
        if (formula != nullptr)
            negation = formula->negate();
    }
}

std::pair<bool, double> ValueObserver::beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                                   double delay)
{
    const auto [cont, d] = BoundedRunObserver::beforeDelay(state, rates, delay);
    // Once the formula has been both true and false in the run, no delay tells more.
    if (formula != nullptr && d > 0 && !(maximum >= 1 && minimum <= 0)) {
        auto& at = const_cast<ConcreteState&>(state);
        // The run starts with the formula's value recorded, so both are 0 or 1 here.
        if (maximum < 1 && delays.firstMoment(*formula, at, rates, d).found)
            maximum = 1;
        if (minimum > 0 && delays.firstMoment(*negation, at, rates, d).found)
            minimum = 0;
    }
    return {cont, d};
}

void ValueObserver::record(const ConcreteState& state)
{
    assert(expression && "ValueObserver::record needs an observed expression");
    // Observed expressions are side-effect free; the context wants a mutable state. A
    // condition's clock bounds are judged as a stop predicate's are.
    PredicateEvalContext context(const_cast<ConcreteState*>(&state));
    markDoubleResultUnwritten(context);
    const int32_t r = expression->evaluate(context);
    ++evaluations;
    double v;
    if (formula != nullptr) {
        // A condition is worth its truth; a double bound in it (x < 4.5) leaves its value in
        // the double register on the way.
        v = r != 0 ? 1.0 : 0.0;
    } else if (namesClock) {
        if (r < 0 || static_cast<size_t>(r) >= state.getClockCount())
            throw Bug("observed clock index out of range");
        v = state.clockValues()[r];
    } else if (doubleResultWritten(context)) {
        v = context.doubleResult;
    } else {
        v = static_cast<double>(r);
    }
    last = v;
    if (std::isnan(v))
        throw CannotEvaluateExpression(checker_text::OBSERVED_NAN, position);
    maximum = std::max(maximum, v);
    minimum = std::min(minimum, v);
}

void ValueObserver::reset(const ConcreteState& state)
{
    last = std::numeric_limits<double>::quiet_NaN();
    minimum = std::numeric_limits<double>::infinity();
    maximum = -std::numeric_limits<double>::infinity();
    writeLog = nullptr;
    record(state);
    BoundedRunObserver::reset();
}

bool ValueObserver::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    const bool answer = BoundedRunObserver::afterDelay(state, process, delay);
    if (recordAfterDelay)
        record(state);
    return answer;
}

EvaluationContext& ValueObserver::transitionContext(ConcreteState& state) noexcept
{
    log.restart(&state);
    writeLog = &log;
    return log;
}

bool ValueObserver::afterTransition(const ConcreteState& state, Edge* const* edges)
{
    const bool answer = BoundedRunObserver::afterTransition(state, edges);
    // The clock an expression names is found by evaluating it, so no region says which
    // clock's reset may give it a new value (an edge that sets it to 100 gives the
    // maximum): such an expression is recorded after every transition.
    if (namesClock || writeLog == nullptr || mayChange(regions, *system, *writeLog, edges))
        record(state);
    writeLog = nullptr;
    return answer;
}

void ValueObserver::finish(const ConcreteState& state)
{
    record(state);
    BoundedRunObserver::finish(state);
}

bool generateValueRun(TraceGenerator& generator, const ConcreteState& initial, ValueObserver& observer)
{
    return simulation::generateRun(generator, initial, observer);
}

} // namespace smc
