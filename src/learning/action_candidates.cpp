// The controller's candidate actions in a state (the controllable edges it can take
// now, and maybe waiting), the delay window of one action, and the reading of a
// strategy's variables.

#include "learning/abstract_learning_strategy.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/clock_rates.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/state/discrete_guard_context.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "simulation/controllable_openings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool guardHolds(const Edge& edge, EvaluationContext& context) { return !edge.guard || edge.evalGuard(context); }

int32_t channelOf(const Edge& edge, EvaluationContext& context) { return edge.sync ? edge.sync->evaluate(context) : 0; }

bool isUrgentChannel(const System& system, int32_t channel)
{
    return channel > 0 && static_cast<size_t>(channel) <= system.channelCount() && system.channelById(channel).urgent;
}

/** The current location's leaving edges of process i (null when the process is not active). */
const std::vector<std::shared_ptr<Edge>>* outgoingEdges(const System& system, const DiscreteState& state, size_t i)
{
    const Location* location = state.getLocation(i);
    if (location == nullptr)
        return nullptr;
    const Process* process = system.processAt(i);
    const auto index = static_cast<size_t>(location->localIndex);
    if (process == nullptr || index >= process->outgoing.size())
        return nullptr;
    return &process->outgoing[index];
}

/** Time can pass from the state by a positive amount without leaving the current
 * invariants (the clocks running at the rates of the current locations). */
bool invariantsAdmitDelay(ConcreteState& state)
{
    // Reused across calls: a simulation step allocates nothing here once the buffer has grown.
    thread_local std::vector<double> rates;
    readClockRates(state, rates);
    DelayEvalContext context(&state, &rates);
    const size_t n = state.locations.size();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr || !location->invariant)
            continue;
        // Each invariant narrows the one interval of admissible delays.
        if (location->invariant->evaluate(context) == 0)
            return false;
    }
    return context.getLower() <= 0 && context.getUpper() > 0;
}

/** A wait chosen in the state would last to the end of the run with nothing happening on the
 * way, the goal unmet: no invariant ends it, no environment edge can be taken while time passes,
 * no controllable edge opens (one whose clock guard has no static bounds might), and the goal
 * reads no clock (time passing cannot make it hold) and does not hold now. A run under the
 * strategy is asked again at none of these moments, so the wait runs to the bound. Only for a
 * strategy that knows its goal and steers the run alone (an under-strategy has windows of its
 * own). */
bool waitEndsRun(AbstractLearningStrategy& strategy, ConcreteState& state, const System& system)
{
    const std::shared_ptr<Expression>& goal = strategy.runGoal();
    if (!goal || strategy.underStrategy || state.hasCommittedLocation() || state.hasUrgentLocation() ||
        !state.hasTrivialInvariants() || strategy.goalReadsClocks(goal))
        return false;
    {
        ConcreteEvalContext context(&state);
        if (goal->evaluate(context) != 0)
            return false;
    }
    const size_t n = std::min(system.processCount(), state.locations.size());
    for (size_t i = 0; i < n; ++i) {
        const auto* edges = outgoingEdges(system, state, i);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges)
            if (shared->controllable && shared->clockGuard && !shared->clockGuard->hasStaticClockBounds())
                return false;
    }
    // Reused across calls: a decision allocates nothing here once the buffer has grown.
    thread_local std::vector<double> rates;
    readClockRates(state, rates);
    return std::isinf(simulation::nextEnvironmentOpening(system, state, rates)) &&
           std::isinf(simulation::nextControllableOpening(system, state, rates));
}

/** The clock values of a state when a question about it began (in the strategy's kept buffer:
 * once grown, a question allocates nothing), given back after each part of it. */
class AskedClocks
{
public:
    AskedClocks(std::vector<double>& buffer, ConcreteState& state): saved(buffer)
    {
        saved.assign(state.clockValues(), state.clockValues() + state.getValueCount());
    }

    void giveBack(ConcreteState& state) const
    {
        const size_t n = std::min(saved.size(), state.getValueCount());
        std::copy(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(n), state.clockValues());
    }

private:
    std::vector<double>& saved;
};

}  // namespace

// ---- concrete states ----------------------------------------------------------------

ActionCandidates evaluateStrategyActions(AbstractLearningStrategy& strategy, ConcreteState& state)
{
    if (!strategy.goalSeen && strategy.underStrategy)
        strategy.goalSeen = strategy.underStrategy->goalReached(state);
    const System* system = state.getSystem() != nullptr ? state.getSystem() : strategy.system;
    ActionCandidates result;
    const bool committedMode = state.hasCommittedLocation();
    bool urgentSeen = false;
    double lower = 0;
    double upper = 0;  // the wait window below starts from what the last tried edge left
    // Every guard is read on the clocks as they are. A concrete check that meets a non-strict
    // bound within rounding puts the clock onto it: at x a rounding past 2, where x > 2 has just
    // opened, the loop's guard x <= 2 read first would put x back onto 2, and A -> B (x > 2),
    // read after it, would be missed at the one moment the run asks. Asking is not moving: the
    // clocks are given back after each edge, and the list does not hang on the edges' order.
    const AskedClocks asked(strategy.askedClocks, state);
    ConcreteEvalContext context(&state);
    const size_t processes = system->processCount();
    for (size_t i = 0; i < processes; ++i) {
        const auto* edges = outgoingEdges(*system, state, i);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges) {
            const Edge& edge = *shared;
            asked.giveBack(state);  // what the last edge's guard moved
            if (!edge.controllable)
                continue;
            if (committedMode && !state.getLocation(i)->committed)
                continue;
            if (!guardHolds(edge, context))
                continue;
            lower = 0;
            upper = infinity;
            const int32_t channel = channelOf(edge, context);
            if (channel < 0)
                continue;  // receivers follow a sender; they are not the controller's moves
            if (actionWindow(strategy, state, &edge, lower, upper)) {
                if (lower > 0)
                    continue;
                result.list.push_back(ActionCandidate{lower, &edge, 1.0, 0, 0.0, channel});
                result.maxUpper = std::max(upper, result.maxUpper);
            }
            if (channel != 0 && isUrgentChannel(*system, channel))
                urgentSeen = true;
        }
    }
    asked.giveBack(state);
    // Waiting is a choice wherever time may pass. Time passing is itself a change that can
    // matter even where no edge can open or race: it runs to the bound of the query (the end
    // of the run) or to a clock bound the goal names. So an always-open edge (a self-loop, say)
    // never crowds waiting out: a run that could only take it would never let time pass, and a
    // strategy that avoids a goal could not wait out the bound.
    const bool offersWait = !urgentSeen && (result.list.empty() || !committedMode);
    if (offersWait) {
        lower = 0;
        if (actionWindow(strategy, state, nullptr, lower, upper) && upper >= result.maxUpper && upper > 0) {
            result.list.push_back(ActionCandidate{0.0, nullptr, 1.0, 0, 0.0, 0});
            asked.giveBack(state);
            result.waitEndsRun = waitEndsRun(strategy, state, *system);
        }
        asked.giveBack(state);
    }
    return result;
}

bool actionWindow(AbstractLearningStrategy& strategy, ConcreteState& state, const Edge* edge, double& lower,
                  double& upper)
{
    if (strategy.goalSeen)
        return true;  // past the under-strategy's goal every window is open
    const bool urgent = state.hasUrgentLocation();
    upper = urgent ? 0.0 : infinity;
    if (strategy.underStrategy)
        return strategy.underStrategy->delayBounds(state, const_cast<Edge*>(edge), lower, upper);
    if (edge != nullptr) {
        if (!edge->clockGuard)
            return true;
        ConcreteEvalContext context(&state);
        return edge->evalClockGuard(context);
    }
    if (urgent)
        return false;
    if (state.hasTrivialInvariants())
        return true;
    return invariantsAdmitDelay(state);
}

// ---- symbolic states ----------------------------------------------------------------

ActionCandidates evaluateStrategyActions(AbstractLearningStrategy& strategy, SymbolicState& state)
{
    if (strategy.underStrategy)
        throw Bug(AbstractLearningStrategy::multi_level_refused);
    const System* system = state.getSystem() != nullptr ? state.getSystem() : strategy.system;
    ActionCandidates result;
    const bool committedMode = state.hasCommittedLocation();
    bool urgentSeen = false;
    double lower = 0;
    double upper = infinity;
    // Guards are compiled whole: their clock part must not narrow the zone here (the clock
    // guard is judged on its own below), so they are read on the discrete part alone.
    DiscreteGuardContext context(&state);
    const size_t processes = system->processCount();
    for (size_t i = 0; i < processes; ++i) {
        const auto* edges = outgoingEdges(*system, state, i);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges) {
            const Edge& edge = *shared;
            if (!edge.controllable)
                continue;
            if (committedMode && !state.getLocation(i)->committed)
                continue;
            if (!guardHolds(edge, context))
                continue;
            const int32_t channel = channelOf(edge, context);
            if (channel < 0)
                continue;
            if (actionWindow(strategy, state, &edge, lower, upper)) {
                result.list.push_back(ActionCandidate{0.0, &edge, 1.0, 0, 0.0, channel});
                result.maxUpper = infinity;
            }
            if (channel != 0 && isUrgentChannel(*system, channel))
                urgentSeen = true;
        }
    }
    // The strategy restricts the controller's moves only: where it has none to offer (no
    // controllable edge enabled, only the environment's edges, or no edge at all) waiting is
    // its one candidate, and time passes as the model lets it.
    // Elsewhere waiting is offered as in a concrete state: wherever time may pass (see there).
    const bool offersWait = !urgentSeen && (result.list.empty() || !committedMode);
    if (offersWait && actionWindow(strategy, state, nullptr, lower, upper))
        result.list.push_back(ActionCandidate{0.0, nullptr, 1.0, 0, 0.0, 0});
    return result;
}

bool actionWindow(AbstractLearningStrategy& strategy, SymbolicState& state, const Edge* edge, double& /*lower*/,
                  double& /*upper*/)
{
    if (strategy.underStrategy)
        throw Bug(AbstractLearningStrategy::multi_level_refused);
    if (edge != nullptr) {
        if (!edge->clockGuard)
            return true;
        // The clock guard narrows the zone it is evaluated over; the state keeps its own.
        const dbm::fed_t saved = state.zone;
        SymbolicEvalContext context(&state);
        const bool holds = edge->evalClockGuard(context);
        state.zone = saved;
        return holds;
    }
    return !state.hasUrgentLocation() && !state.hasEnabledUrgentSync();
}

// ---- variables ----------------------------------------------------------------------

namespace {

using ReadAs = VariableReader::ReadAs;

ReadAs readAsOf(Expression& expression)
{
    if (dynamic_cast<ClockVariable*>(&expression) != nullptr)
        return ReadAs::Clock;
    if (dynamic_cast<FPVariable*>(&expression) != nullptr)
        return ReadAs::Double;
    return ReadAs::Value;
}

/** Value i of a list whose expression i is read as `as`: the double result when the expression
 * leaves one, the clock's value for a clock, the double value for a double variable given as
 * itself, else the integer. */
template <class Context, class State>
double readOne(State& state, Context& context, Expression& expression, ReadAs as)
{
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t value = expression.evaluate(context);
    if (!std::isnan(context.doubleResult))
        return context.doubleResult;
    switch (as) {
    case ReadAs::Clock:
        return state.getClock(value, &expression.position);
    case ReadAs::Double:
        // not truncated; the kind was decided from the expression's type
        return static_cast<FPVariable&>(expression).getDoubleValue(context, &expression.position);
    case ReadAs::Value:
        break;
    }
    return static_cast<double>(value);
}

template <class Context, class State>
void readInto(State& state, Context& context, const std::vector<std::shared_ptr<Expression>>& expressions,
              double* values)
{
    for (size_t i = 0; i < expressions.size(); ++i) {
        Expression& expression = *expressions[i];
        values[i] = readOne(state, context, expression, readAsOf(expression));
    }
}

template <class Context, class State>
void readInto(State& state, Context& context, const std::vector<std::shared_ptr<Expression>>& expressions,
              const std::vector<ReadAs>& kinds, double* values)
{
    for (size_t i = 0; i < expressions.size(); ++i)
        values[i] = readOne(state, context, *expressions[i], kinds[i]);
}

/** Runs the read over a symbolic state with its zone kept: a clock constraint among the
 * expressions would narrow the zone it is read over. */
template <class Read>
void keepingZone(SymbolicState& state, Read&& read)
{
    const dbm::fed_t saved = state.zone;
    try {
        read();
    } catch (...) {
        state.zone = saved;
        throw;
    }
    state.zone = saved;
}

}  // namespace

void VariableReader::sync(const std::vector<std::shared_ptr<Expression>>& expressions)
{
    const size_t n = expressions.size();
    if (seen.size() != n) {
        seen.resize(n);
        kinds.resize(n, ReadAs::Value);
    }
    for (size_t i = 0; i < n; ++i) {
        if (seen[i] != expressions[i]) {
            seen[i] = expressions[i];
            kinds[i] = readAsOf(*expressions[i]);
        }
    }
}

void VariableReader::read(ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions,
                          double* values)
{
    sync(expressions);
    ConcreteEvalContext context(&state);
    readInto(state, context, expressions, kinds, values);
}

void VariableReader::read(SymbolicState& state, const std::vector<std::shared_ptr<Expression>>& expressions,
                          double* values)
{
    sync(expressions);
    keepingZone(state, [&] {
        SymbolicEvalContext context(&state);
        readInto(state, context, expressions, kinds, values);
    });
}

void readVariables(ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions, double* values)
{
    ConcreteEvalContext context(&state);
    readInto(state, context, expressions, values);
}

void readVariables(SymbolicState& state, const std::vector<std::shared_ptr<Expression>>& expressions, double* values)
{
    keepingZone(state, [&] {
        SymbolicEvalContext context(&state);
        readInto(state, context, expressions, values);
    });
}
