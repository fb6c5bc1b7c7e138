#include "learning/simple_tree_strategy.h"

#include "learning/learning_strategy.h"

#include "base/double_limits.h"
#include "base/errors.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"
#include "model/state/transition.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

namespace {

using base::infinity;

constexpr const char* forget_refused = "forget not supported for imported strategy";
constexpr const char* copy_refused = "copy not supported for imported strategy";
constexpr const char* add_sample_refused = "addSample not supported for imported strategy";
constexpr const char* add_online_sample_refused = "addOnlineSample not supported for imported strategy";
constexpr const char* update_refused = "updateDistribution not supported for imported strategy";
constexpr const char* access_refused = "Element access not supported for imported strategy";
constexpr const char* wait_name = "WAIT";

}  // namespace

SimpleTreeStrategy::SimpleTreeStrategy(const System* system, pavlen::SimpleTree tree):
    AbstractLearningStrategy(system, nullptr, tree.minimize), simpleTree(std::move(tree))
{}

SimpleTreeStrategy::~SimpleTreeStrategy() = default;

// ---- actions ------------------------------------------------------------------------

void SimpleTreeStrategy::matchActions(std::ostream& diagnostics)
{
    actionIndex.clear();
    const auto& names = simpleTree.actions();
    if (system != nullptr) {
        // Two edges may print alike (the same source, target and labels): the document numbers
        // them in the model's order, so the k-th such edge takes the k-th action of that name
        // (and, past the last one, the first), and each keeps what was learned for it.
        std::unordered_map<std::string, size_t> seen;
        for (const auto& process : system->processes) {
            for (const auto& edge : process->edges) {
                if (!isListedEdge(*edge))
                    continue;
                std::ostringstream text;
                edge->print(text, 0);
                const std::string name = text.str();
                uint64_t position = unmatched;
                const size_t earlier = seen[name]++;
                size_t found = 0;
                for (size_t i = 0; i < names.size(); ++i)
                    if (names[i] == name) {
                        if (position == unmatched)
                            position = i;
                        if (found++ == earlier) {
                            position = i;
                            break;
                        }
                    }
                if (position == unmatched)
                    diagnostics << "Could not match \"" << name << "\"" << std::endl;
                actionIndex.emplace(edgeKey(edge.get()), position);
            }
        }
    }
    // A tree without "WAIT" leaves waiting without a position: it has no value.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wait_name) {
            actionIndex[edgeKey(nullptr)] = i;
            break;
        }
}

bool SimpleTreeStrategy::actionPosition(const Edge* action, uint64_t& position) const
{
    const auto it = actionIndex.find(edgeKey(action));
    if (it == actionIndex.end())
        return false;
    position = it->second;
    return true;
}

void SimpleTreeStrategy::valueCandidate(ActionCandidate& candidate) const
{
    // What was learned for an action is written under its representative's number; an
    // edge that is not listed itself (a run-time process's) or waiting in a tree without
    // "WAIT" has no position and no value.
    uint64_t position = 0;
    pavlen::SimpleTree::Record record{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
    if (actionPosition(actionRepresentative(candidate.edge), position) ||
        actionPosition(candidate.edge, position))
        record = simpleTree.record(stateValues.get(), stateVariables.size(), pointValues.get(),
                                   pointVariables.size(), static_cast<uint32_t>(position));
    if (std::isnan(record.mean)) {
        candidate.value = minimise ? infinity : -infinity;
        candidate.samples = 0;
    } else {
        // The samples written with the value (at least one: it was learned from something), so
        // that equal values are told apart as the learned strategy tells them apart.
        candidate.value = record.mean;
        candidate.samples = std::max<uint64_t>(sampleCount(record.count), 1);
        candidate.spread = record.spread;
    }
}

std::pair<double, double> SimpleTreeStrategy::valueCandidates(std::vector<ActionCandidate>& list) const
{
    for (ActionCandidate& c : list)
        c.value = std::numeric_limits<double>::signaling_NaN();
    double smallest = infinity, largest = -infinity;
    for (ActionCandidate& c : list) {
        valueCandidate(c);
        if (!std::isnan(c.value)) {
            smallest = std::min(smallest, c.value);
            largest = std::max(largest, c.value);
        }
    }
    return {smallest, largest};
}

// ---- decisions ----------------------------------------------------------------------

bool SimpleTreeStrategy::restrictSuccessor(SymbolicState& state, Transition transition)
{
    ActionCandidates candidates = evaluateStrategyActions(*this, state);
    auto& list = candidates.list;
    readStateKey(state);
    readPoint(state);
    if (list.empty())
        return false;
    const auto [smallest, largest] = valueCandidates(list);

    // The transition's action: the representative of its first edge; waiting for the empty
    // transition. Candidates are compared by their representatives as well.
    const Edge* action = transition && transition.size() > 1 ? actionRepresentative(transition[0]) : nullptr;
    const auto sameAction = [action](const ActionCandidate& c) { return actionRepresentative(c.edge) == action; };
    if (list.size() == 1)
        return sameAction(list.front());

    const double best = minimise ? smallest : largest;
    bool edgeIsBest = false, waitIsBest = false;
    for (const ActionCandidate& c : list) {
        if (c.value != best)
            continue;
        if (c.edge != nullptr && sameAction(c))
            return true;
        (c.edge != nullptr ? edgeIsBest : waitIsBest) = true;
    }
    // Time passes where the strategy would wait: waiting holds the best value and no edge
    // does (among equals an edge is taken, as chooseAction does).
    return action == nullptr && waitIsBest && !edgeIsBest;
}

double SimpleTreeStrategy::evaluate(ActionCandidates& candidates, ConcreteState& state, double /*horizon*/)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (candidates.list.size() <= 1)
        return none;
    if (!deterministic)
        ++evaluationCount;
    readStateKey(state);
    readPoint(state);
    weighedByCounts = simpleTree.form(stateValues.get(), stateVariables.size()) == pavlen::SimpleTree::Form::weights;
    if (weighedByCounts)
        weighCandidates(candidates.list);
    else
        valueCandidates(candidates.list);
    return none;
}

double SimpleTreeStrategy::weighCandidates(std::vector<ActionCandidate>& list) const
{
    // Weights of the best runs' actions, as the learned cloud reads them: at least 1 where
    // written, 0 for an action the best runs never took.
    double total = 0;
    for (ActionCandidate& c : list) {
        uint64_t position = 0;
        double weight = std::numeric_limits<double>::quiet_NaN();
        if (actionPosition(actionRepresentative(c.edge), position) || actionPosition(c.edge, position))
            weight = simpleTree.value(stateValues.get(), stateVariables.size(), pointValues.get(),
                                      pointVariables.size(), static_cast<uint32_t>(position));
        c.value = std::isnan(weight) ? 0.0 : std::max(weight, 1.0);
        c.samples = 0;
        c.spread = 0;
        total += c.value;
    }
    return total;
}

std::pair<const Edge*, double> SimpleTreeStrategy::chooseAction(ActionCandidates& candidates, double /*horizon*/,
                                                                double /*totalWeight*/)
{
    // The learned strategy's greedy choice: the best value in the strategy's direction, then
    // the most samples, an edge before waiting among equals, and among what is left a draw
    // from the strategy's generator made as the learned strategy makes it (over weights that
    // are all the best one's). So a strategy read back decides as the one that was saved.
    lastChoice = ActionCandidate{};
    const auto& list = candidates.list;
    if (list.empty())
        return {nullptr, 0.0};
    if (list.size() == 1)
        return {list.front().edge, list.front().delay};
    std::vector<ActionCandidate> ranked(list);
    if (minimise && !weighedByCounts)
        for (ActionCandidate& c : ranked)
            c.value = -c.value;
    auto [best, bestValue] = bestCandidates(ranked);
    ActionCandidate chosen;
    if (best.size() == 1) {
        chosen = best.front();
    } else if (best.empty()) {
        chosen = greedyChoice(list);
    } else {
        // The learned strategy's weights of the best actions: the cloud's weight, or 1.
        const double unit = weighedByCounts ? bestValue : 1.0;
        for (ActionCandidate& c : best)
            c.value = unit;
        chosen = weightedDraw(best, static_cast<double>(best.size()) * unit);
    }
    lastChoice = chosen;
    if (chosen.edge == nullptr)
        noChoice = true;
    return {chosen.edge, chosen.delay};
}

// ---- what an imported strategy cannot do ----------------------------------------------

void SimpleTreeStrategy::swap(AbstractLearningStrategy& other)
{
    auto* same = dynamic_cast<SimpleTreeStrategy*>(&other);
    if (same == nullptr)
        throw Bug(invalid_type);
    std::swap(deterministic, same->deterministic);
    std::swap(minimise, same->minimise);
    std::swap(system, same->system);
}

void SimpleTreeStrategy::forget() { throw Bug(forget_refused); }

std::unique_ptr<AbstractLearningStrategy> SimpleTreeStrategy::copy() const { throw Bug(copy_refused); }

void SimpleTreeStrategy::addSample(const StateKey&, const StateKey&, const double*, size_t, const double*,
                                   const uint64_t*, size_t, double, double, uint64_t, uint64_t,
                                   const LearningOptions&, vostrel::action_span_t)
{
    throw Bug(add_sample_refused);
}

void SimpleTreeStrategy::addOnlineSample(const StateKey&, const StateKey&, const double*, size_t, const double*,
                                         const uint64_t*, size_t, double, double, uint64_t, uint64_t,
                                         const LearningOptions&)
{
    throw Bug(add_online_sample_refused);
}

void SimpleTreeStrategy::updateDistribution() { throw Bug(update_refused); }

void SimpleTreeStrategy::updateDistribution(const StateKey&, FilterBase&) { throw Bug(update_refused); }

void* SimpleTreeStrategy::at(const StateKey&) { throw Bug(access_refused); }

void SimpleTreeStrategy::printRegressors(std::ostream& out, ActionNumbers& /*numbers*/) const
{
    simpleTree.print_c(out, "");
}

// ---- loading ------------------------------------------------------------------------

void matchStrategyActions(SimpleTreeStrategy& strategy) { strategy.matchActions(std::cerr); }

std::shared_ptr<SimpleTreeStrategy> makeSimpleTreeStrategy(System& system, pavlen::SimpleTree tree,
                                                           AbstractLearningStrategy::Expressions stateVariables,
                                                           AbstractLearningStrategy::Expressions pointVariables,
                                                           AbstractLearningStrategy::Names stateNames,
                                                           AbstractLearningStrategy::Names pointNames)
{
    // Made shared, so that the strategy's weak self-reference is set.
    std::string goal = tree.goal();
    const bool avoidsGoal = tree.avoidsGoal();
    auto strategy = std::make_shared<SimpleTreeStrategy>(&system, std::move(tree));
    // Its text only: the loader compiles it against the model (learningGoal), and a save
    // writes it again.
    strategy->learningGoalText = std::move(goal);
    strategy->avoidsGoal = avoidsGoal;
    matchStrategyActions(*strategy);
    strategy->setStateVariables(std::move(stateVariables), std::move(stateNames));
    strategy->setPointVariables(std::move(pointVariables), std::move(pointNames));
    return strategy;
}

std::shared_ptr<SimpleTreeStrategy> loadSimpleTreeStrategy(System& system, std::istream& in,
                                                           AbstractLearningStrategy::Expressions stateVariables,
                                                           AbstractLearningStrategy::Expressions pointVariables,
                                                           AbstractLearningStrategy::Names stateNames,
                                                           AbstractLearningStrategy::Names pointNames)
{
    return makeSimpleTreeStrategy(system, pavlen::SimpleTree::parse(in, false, false, 0.0),
                                  std::move(stateVariables), std::move(pointVariables), std::move(stateNames),
                                  std::move(pointNames));
}
