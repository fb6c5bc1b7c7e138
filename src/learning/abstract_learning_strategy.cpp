#include "learning/abstract_learning_strategy.h"

#include "base/double_limits.h"
#include "base/exceptions.h"
#include "model/analysis/read_write.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using base::infinity;
constexpr double largest = std::numeric_limits<double>::max();

/** A zeroed buffer of n doubles; null for none. */
std::shared_ptr<double[]> makeBuffer(size_t n)
{
    if (n == 0)
        return nullptr;
    return std::shared_ptr<double[]>(new double[n]());
}

}  // namespace

AbstractLearningStrategy::AbstractLearningStrategy(const System* system, std::shared_ptr<StrategyInterface> underStrategy,
                                                   bool minimise):
    minimise(minimise), underStrategy(std::move(underStrategy)), system(system)
{}

AbstractLearningStrategy::AbstractLearningStrategy(const AbstractLearningStrategy& other):
    SMCStrategy(),
    pointVariables(other.pointVariables),
    pointVariableNames(other.pointVariableNames),
    pointValues(makeBuffer(other.pointVariables.size())),
    minimise(other.minimise),
    goalSeen(other.goalSeen),
    underStrategy(other.underStrategy),
    system(other.system),
    learningGoal(other.learningGoal),
    learningGoalText(other.learningGoalText),
    objectiveGoal(other.objectiveGoal),
    avoidsGoal(other.avoidsGoal)
{
    // `random` is default-constructed: the copy takes the next seed of the counter.
    AbstractLearningStrategy::setStateVariables(other.stateVariables, other.stateVariableNames);
}

AbstractLearningStrategy::~AbstractLearningStrategy() = default;

// ---- StrategyInterface --------------------------------------------------------------

void AbstractLearningStrategy::delay(SymbolicState& state)
{
    // Waiting is the action of the empty transition: time passes only when the strategy
    // would take it.
    if (restrictSuccessor(state, Transition::empty()))
        state.delay();
}

bool AbstractLearningStrategy::delayBounds(ConcreteState& /*state*/, Edge* /*edge*/, double& /*lower*/,
                                           double& /*upper*/)
{
    throw RuntimeException("%s", under_strategy_refused);
}

std::pair<Edge*, double> AbstractLearningStrategy::nextMove(ConcreteState& state, double maxDelay)
{
    // A run asks first for a move due now (maxDelay 0) and, when the answer is none, for a move
    // at any time. Every move of a learned strategy is due now (it chooses among the edges
    // enabled now and waiting), so the second question has the first one's answer. Drawing it
    // afresh would give every decision to wait a second chance to become an edge: runs would
    // wait in only a quarter of the states where the strategy weighs waiting and an edge alike,
    // and the samples would teach the edge.
    if (maxDelay > 0 && waitAnswered) {
        waitAnswered = false;
        return {nullptr, 0.0};
    }
    ActionCandidates candidates = evaluateStrategyActions(*this, state);
    // A self-loop taken at this very state came back to it at the same moment: it changed
    // nothing, so it is no progress. Where waiting is a candidate it is left out this time, or
    // a strategy that values the loop as high as waiting (the loop leads back to the state's
    // own value at no cost) would take it again and again and never let time pass. Only a
    // decision right after a loop compares states, the clocks first: after a wait they differ,
    // and the discrete part is not hashed at all.
    const size_t clocks = state.getClockCount();
    if (loopAnswered != nullptr && loopClocks.size() == clocks &&
        std::equal(loopClocks.begin(), loopClocks.end(), state.clockValues()) &&
        loopDiscrete == state.hashDiscrete()) {
        auto& list = candidates.list;
        const bool waits =
            std::any_of(list.begin(), list.end(), [](const ActionCandidate& c) { return c.edge == nullptr; });
        if (waits)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const ActionCandidate& c) { return c.edge == loopAnswered; }),
                       list.end());
    }
    // Back in a state the run took moves of the strategy from at this moment: each of those
    // moves came back here with no time to speak of passing (a cycle A -> B -> A of moves that
    // change only locations, or a loop guarded x > 0 that resets x, taken again each time the
    // guard opens, a strict bound's margin later), so it is no progress, and a strategy that
    // values the cycle as high as waiting (it leads back to the state's own value at no cost)
    // would go round for ever, in time that adds up to next to nothing. The edges taken from
    // here are left out and the next choice is taken: waiting where time may pass, or another
    // edge. A moment spans moment_span time units from its first move, and a state is the one
    // a move was taken from when its discrete part is the same and every clock within
    // moment_span of its value then. Only moves the run made count, not answers: a question
    // asked again in one state is no return to it. Where every choice has been taken from here
    // already (no waiting, every edge round a cycle) the whole list stays, and the run goes on
    // as the model's own would.
    if (!momentEdges.empty() && (!withinMoment(momentOf(state)) || momentStride != clocks))
        forgetMoment();
    if (!momentEdges.empty()) {
        auto& list = candidates.list;
        momentHere.assign(momentEdges.size(), 0);
        bool hashed = false;
        uint64_t discrete = 0;
        bool any = false;
        const double* now = state.clockValues();
        for (size_t k = 0; k < momentEdges.size(); ++k) {
            const double* seen = momentClocks.data() + k * clocks;
            bool same = true;
            for (size_t c = 0; same && c < clocks; ++c)
                same = seen[c] == now[c] || std::fabs(seen[c] - now[c]) <= moment_span;
            if (!same)
                continue;
            if (!hashed) {
                discrete = state.hashDiscrete();
                hashed = true;
            }
            momentHere[k] = momentDiscrete[k] == discrete;
            any = any || momentHere[k] != 0;
        }
        // A branch point is taken as the branch drawn, and named by the strategy as any of its
        // branches: the same move.
        const auto sameMove = [](const Edge* candidate, const Edge* taken) {
            return candidate == taken || (candidate != nullptr && candidate->branchGroup != 0 &&
                                          candidate->process == taken->process &&
                                          candidate->branchGroup == taken->branchGroup);
        };
        const auto takenHere = [&](const ActionCandidate& c) {
            for (size_t k = 0; k < momentEdges.size(); ++k)
                if (momentHere[k] != 0 && sameMove(c.edge, momentEdges[k]))
                    return true;
            return false;
        };
        if (any && !std::all_of(list.begin(), list.end(), takenHere))
            list.erase(std::remove_if(list.begin(), list.end(), takenHere), list.end());
    }
    settleWaitThatEndsRun(candidates, momentEdges.size());
    const double totalWeight = evaluate(candidates, state, candidates.maxUpper);
    const auto [edge, delay] = chooseAction(candidates, candidates.maxUpper, totalWeight);
    if (edge != nullptr && edge->clockGuard) {
        // The candidates were read on the clocks as they are; the move chosen is read again, so
        // that a clock a rounding short of a lower bound of its guard is put onto the bound, where
        // the move is taken (the run keeps no clock its question put back).
        ConcreteEvalContext context(&state);
        edge->evalClockGuard(context);
    }
    waitAnswered = maxDelay == 0 && edge == nullptr;
    loopAnswered = edge != nullptr && edge->source == edge->target ? edge : nullptr;
    if (loopAnswered != nullptr) {
        // The state is kept only where a loop was answered, in a kept buffer: once grown (at the
        // first loop), answering a loop allocates nothing, and other answers copy nothing.
        loopDiscrete = state.hashDiscrete();
        loopClocks.assign(state.clockValues(), state.clockValues() + clocks);
    }
    // The candidates are edges of the System, which the simulators take as mutable.
    return {const_cast<Edge*>(edge), delay};
}

void AbstractLearningStrategy::moveTaken(const ConcreteState& state, const Edge& edge)
{
    const size_t clocks = state.getClockCount();
    const double now = momentOf(state);
    if (!momentEdges.empty() && (!withinMoment(now) || momentStride != clocks))
        forgetMoment();
    if (momentEdges.size() >= moment_limit)
        return;
    if (momentEdges.empty())
        momentTime = now;  // the moment begins with its first move
    momentStride = clocks;
    momentEdges.push_back(&edge);
    momentDiscrete.push_back(state.hashDiscrete());
    momentClocks.insert(momentClocks.end(), state.clockValues(), state.clockValues() + clocks);
}

double AbstractLearningStrategy::momentOf(const ConcreteState& state) const noexcept
{
    const auto time = static_cast<size_t>(system != nullptr ? system->timeClock : 1);
    return time < state.getClockCount() ? state.clockValues()[time] : 0.0;
}

bool AbstractLearningStrategy::goalReached(ConcreteState& state)
{
    if (!learningGoal)
        return false;
    ConcreteEvalContext context(&state);
    return learningGoal->evaluate(context) != 0;
}

bool AbstractLearningStrategy::isZoneStable() const
{
    if (system == nullptr) {
        // Without the model the clocks cannot be told apart; fall back on the
        // expressions' own knowledge.
        for (const auto* list : {&stateVariables, &pointVariables})
            for (const auto& expression : *list)
                if (expression->isClockDependent())
                    return false;
        return true;
    }
    ReadWriteVisitor visitor(*system);
    for (const auto* list : {&stateVariables, &pointVariables})
        for (const auto& expression : *list)
            if (visitor.usesClocks(*expression))
                return false;
    return true;
}

StrategyInterface::Window AbstractLearningStrategy::transitionWindow(ConcreteState& state, Transition transition)
{
    ActionCandidates candidates = evaluateStrategyActions(*this, state);
    settleWaitThatEndsRun(candidates, 0);
    evaluate(candidates, state, candidates.maxUpper);
    const auto best = bestCandidates(candidates.list).first;
    const Edge* first = transition.data() != nullptr ? transition[0] : nullptr;
    for (const ActionCandidate& member : best) {
        if (member.edge == first)
            return {largest, 0.0, member.delay, true};
    }
    if (transition.data() == nullptr || transition.isControllable())
        return {};  // the controller does not take it
    // The environment's moves are not the strategy's to restrict.
    return {largest, 0.0, largest, true};
}

// ---- variables ----------------------------------------------------------------------

void AbstractLearningStrategy::setPointVariables(Expressions expressions, Names names)
{
    pointVariables = std::move(expressions);
    pointVariableNames = std::move(names);
    pointValues = makeBuffer(pointVariables.size());
}

void AbstractLearningStrategy::setStateVariables(Expressions expressions, Names names)
{
    stateVariables = std::move(expressions);
    stateVariableNames = std::move(names);
    // Every key has at least one element: without state variables all states share the
    // key {1}.
    if (stateVariables.empty())
        stateVariables.push_back(std::make_shared<Constant>(1));
    stateValues = makeBuffer(stateVariables.size());
}

StateKey AbstractLearningStrategy::readStateKey(ConcreteState& state)
{
    stateReader.read(state, stateVariables, stateValues.get());
    return StateKey{stateValues, stateVariables.size()};
}

StateKey AbstractLearningStrategy::readStateKey(SymbolicState& state)
{
    stateReader.read(state, stateVariables, stateValues.get());
    return StateKey{stateValues, stateVariables.size()};
}

void AbstractLearningStrategy::readPoint(ConcreteState& state)
{
    pointReader.read(state, pointVariables, pointValues.get());
}

void AbstractLearningStrategy::readPoint(SymbolicState& state)
{
    pointReader.read(state, pointVariables, pointValues.get());
}

// ---- decisions ----------------------------------------------------------------------

std::pair<const Edge*, double> AbstractLearningStrategy::chooseAction(ActionCandidates& candidates,
                                                                      double /*horizon*/, double totalWeight)
{
    lastChoice = ActionCandidate{};
    const auto& list = candidates.list;
    if (list.empty())
        return {nullptr, 0.0};
    if (list.size() == 1)
        return {list.front().edge, list.front().delay};
    // A state the strategy knows nothing of (no total weight) is explored by an even draw while
    // training: a greedy choice there always prefers an edge to waiting, so a run would never
    // wait in it, and the strategy could never learn that waiting is better.
    const bool greedy = deterministic || (!std::isnan(totalWeight) && explorationThreshold > evaluations());
    const ActionCandidate chosen = greedy ? greedyChoice(list) : weightedDraw(list, totalWeight);
    lastChoice = chosen;
    if (chosen.edge == nullptr)
        noChoice = true;
    return {chosen.edge, chosen.delay};
}

void AbstractLearningStrategy::settleWaitThatEndsRun(ActionCandidates& candidates, size_t movesThisMoment) const
{
    if (!candidates.waitEndsRun)
        return;
    auto& list = candidates.list;
    const auto isWait = [](const ActionCandidate& c) { return c.edge == nullptr; };
    if (avoidsGoal) {
        // The run ends without the goal: nothing keeps away from it better.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const ActionCandidate& c) { return !isWait(c); }),
                   list.end());
        return;
    }
    if (movesThisMoment >= moment_limit || std::all_of(list.begin(), list.end(), isWait))
        return;
    list.erase(std::remove_if(list.begin(), list.end(), isWait), list.end());
}

bool AbstractLearningStrategy::goalReadsClocks(const std::shared_ptr<Expression>& goal)
{
    if (clockGoal != goal) {
        if (system != nullptr) {
            ReadWriteVisitor visitor(*system);
            clockGoalTimed = visitor.usesClocks(*goal);
        } else {
            clockGoalTimed = goal->isClockDependent();
        }
        clockGoal = goal;
    }
    return clockGoalTimed;
}

bool AbstractLearningStrategy::sameValue(double a, double b) noexcept
{
    if (a == b)
        return true;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    return std::fabs(a - b) <= moment_span * std::max({1.0, std::fabs(a), std::fabs(b)});
}

std::pair<std::vector<ActionCandidate>, double>
AbstractLearningStrategy::bestCandidates(const std::vector<ActionCandidate>& list)
{
    // Ranked by value (values within rounding of the highest are the same: see sameValue), then
    // by the samples behind it, then an edge before waiting; the best set is every candidate of
    // the top rank, whatever the order of the list, each with the top value.
    double bestValue = -infinity;
    bool any = false;
    for (const ActionCandidate& c : list) {
        if (std::isnan(c.value))
            continue;
        if (!any || c.value > bestValue)
            bestValue = c.value;
        any = true;
    }
    uint64_t bestSamples = 0;
    bool edgeSeen = false;
    bool first = true;
    for (const ActionCandidate& c : list) {
        if (std::isnan(c.value) || !sameValue(c.value, bestValue))
            continue;
        if (first || c.samples > bestSamples) {
            bestSamples = c.samples;
            edgeSeen = false;
        }
        first = false;
        if (c.samples == bestSamples && c.edge != nullptr)
            edgeSeen = true;
    }
    std::vector<ActionCandidate> best;
    for (const ActionCandidate& c : list) {
        const bool topRank = !std::isnan(c.value) && sameValue(c.value, bestValue) && c.samples == bestSamples;
        if (topRank && (c.edge != nullptr || !edgeSeen)) {
            best.push_back(c);
            best.back().value = bestValue;
        }
    }
    return {std::move(best), bestValue};
}

ActionCandidate AbstractLearningStrategy::greedyChoice(const std::vector<ActionCandidate>& list)
{
    if (list.size() == 1)
        return list.front();
    auto [best, bestValue] = bestCandidates(list);
    if (best.size() == 1)
        return best.front();
    // All members are equally good: an even draw among them.
    return weightedDraw(best, static_cast<double>(best.size()) * bestValue);
}

ActionCandidate AbstractLearningStrategy::weightedDraw(const std::vector<ActionCandidate>& list, double totalWeight)
{
    if (list.empty())
        return ActionCandidate{};
    if (list.size() == 1)
        return list.front();
    const auto uniformIndex = [this](size_t n) {
        return static_cast<size_t>(random.uniformInt(static_cast<uint32_t>(n - 1)));
    };
    if (std::isnan(totalWeight) || totalWeight <= 0)
        return list[uniformIndex(list.size())];
    if (totalWeight == infinity) {
        // Infinite weights dominate every finite one: an even draw among the candidates
        // that carry one (a draw below +infinity is not defined).
        std::vector<size_t> infinite;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].value == infinity)
                infinite.push_back(i);
        if (!infinite.empty())
            return list[infinite[uniformIndex(infinite.size())]];
        // Finite values whose sum overflowed: draw below the largest double; the running
        // sum overflows to +infinity on the way and stops the walk.
        totalWeight = largest;
    }
    const double r = random.uniformReal(totalWeight);
    double sum = 0;
    for (const ActionCandidate& c : list) {
        if (c.value > 0)
            sum += c.value;
        if (sum >= r)
            return c;
    }
    return list.back();
}
