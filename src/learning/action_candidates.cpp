// The controller's candidate actions in a state (the controllable edges it can take
// now, and maybe waiting), the delay window of one action, and the reading of a
// strategy's variables.

#include "learning/abstract_learning_strategy.h"

#include "base/double_limits.h"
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
#include "model/state/predicate_delays.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "simulation/controllable_openings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using base::infinity;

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

/** Time cannot pass in the location itself: it is urgent or committed, or its own invariant
 * lets no time pass from the state (the clocks at `rates`). */
bool locationStopsTime(ConcreteState& state, const Location& location, const std::vector<double>& rates)
{
    if (location.urgent || location.committed)
        return true;
    if (!location.invariant || location.invariant->trivial)
        return false;
    DelayEvalContext context(&state, &rates);
    if (location.invariant->evaluate(context) == 0)
        return true;
    return !(context.getLower() <= 0 && context.getUpper() > 0);
}

/** Where time cannot pass, whether the controller may let the environment move rather than move
 * itself: none of its candidate edges is forced, and an edge of the environment is. An enabled
 * edge counts as forced only where time cannot pass in its own source location (urgent or
 * committed, or at the end of its own invariant), as in the games (docs/games.md, "forced"): an
 * invariant of another process that stops time forces that process's edges, not the
 * controller's. The controller then declines its edges (a wait of no time) and the environment's
 * forced move comes; its edges are open again after it. */
bool mayLetEnvironmentMove(ConcreteState& state, const System& system, const ActionCandidates& candidates,
                           ConcreteEvalContext& context, const AskedClocks& asked)
{
    // Reused across calls: a decision allocates nothing here once the buffer has grown.
    thread_local std::vector<double> rates;
    readClockRates(state, rates);
    for (const ActionCandidate& c : candidates.list) {
        if (c.edge != nullptr && locationStopsTime(state, *c.edge->source, rates))
            return false;
    }
    bool environmentForced = false;
    const size_t n = std::min(system.processCount(), state.locations.size());
    for (size_t i = 0; i < n && !environmentForced; ++i) {
        const Location* location = state.getLocation(i);
        const auto* edges = outgoingEdges(system, state, i);
        if (edges == nullptr || !locationStopsTime(state, *location, rates))
            continue;
        for (const auto& shared : *edges) {
            const Edge& edge = *shared;
            asked.giveBack(state);
            if (edge.controllable || !guardHolds(edge, context) || channelOf(edge, context) < 0)
                continue;
            if (!edge.clockGuard || edge.evalClockGuard(context)) {
                environmentForced = true;
                break;
            }
        }
    }
    asked.giveBack(state);
    return environmentForced;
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
        !state.hasTrivialInvariants())
        return false;
    {
        ConcreteEvalContext context(&state);
        if (goal->evaluate(context) != 0)
            return false;
    }
    // Reused across calls: a decision allocates nothing here once the buffer has grown.
    thread_local std::vector<double> rates;
    readClockRates(state, rates);
    // A goal that reads a clock may begin to hold while time passes, but not in every state:
    // `P.L1 && x >= 3` never does while P waits in L0.
    if (strategy.goalReadsClocks(goal) &&
        firstMomentWithin(*goal, state, rates, std::numeric_limits<double>::infinity(), true).found)
        return false;
    const size_t n = std::min(system.processCount(), state.locations.size());
    for (size_t i = 0; i < n; ++i) {
        const auto* edges = outgoingEdges(system, state, i);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges)
            if (shared->controllable && shared->clockGuard && !shared->clockGuard->hasStaticClockBounds())
                return false;
    }
    return std::isinf(simulation::nextEnvironmentOpening(system, state, rates)) &&
           std::isinf(simulation::nextControllableOpening(system, state, rates));
}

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
    // Where time cannot pass, waiting is a choice as well when no edge of the controller's is
    // forced there and one of the environment's is (mayLetEnvironmentMove): the controller need
    // not race the environment's forced move with a move of its own that nothing forces.
    const bool offersWait = !urgentSeen && (result.list.empty() || !committedMode);
    if (offersWait) {
        lower = 0;
        if (actionWindow(strategy, state, nullptr, lower, upper) && upper >= result.maxUpper && upper > 0) {
            result.list.push_back(ActionCandidate{0.0, nullptr, 1.0, 0, 0.0, 0});
            asked.giveBack(state);
            result.waitEndsRun = waitEndsRun(strategy, state, *system);
        } else if (!result.list.empty() && !committedMode && !strategy.underStrategy && !strategy.goalSeen) {
            asked.giveBack(state);
            if (mayLetEnvironmentMove(state, *system, result, context, asked))
                result.list.push_back(ActionCandidate{0.0, nullptr, 1.0, 0, 0.0, 0});
        }
        asked.giveBack(state);
    }
    return result;
}

void openActionKeys(AbstractLearningStrategy& strategy, ConcreteState& state, uint64_t taken,
                    std::vector<uint64_t>& keys)
{
    ActionCandidates candidates = evaluateStrategyActions(strategy, state);
    strategy.settleWaitThatEndsRun(candidates, 0);
    keys.clear();
    keys.reserve(candidates.list.size() + 1);
    for (const ActionCandidate& c : candidates.list)
        keys.push_back(candidateKey(c));
    keys.push_back(taken);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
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
