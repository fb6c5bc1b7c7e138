#include "learning/simple_tree_strategy.h"

#include "base/errors.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"
#include "model/state/transition.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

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
        for (const auto& process : system->processes) {
            for (const auto& edge : process->edges) {
                if (!isListedEdge(*edge))
                    continue;
                std::ostringstream text;
                edge->print(text, 0);
                const std::string name = text.str();
                uint64_t position = unmatched;
                for (size_t i = 0; i < names.size(); ++i)
                    if (names[i] == name) {
                        position = i;
                        break;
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
    double value = std::numeric_limits<double>::quiet_NaN();
    if (actionPosition(actionRepresentative(candidate.edge), position) ||
        actionPosition(candidate.edge, position))
        value = simpleTree.value(stateValues.get(), stateVariables.size(), pointValues.get(), pointVariables.size(),
                                 static_cast<uint32_t>(position));
    if (std::isnan(value)) {
        candidate.value = minimise ? infinity : -infinity;
        candidate.samples = 0;
    } else {
        candidate.value = value;
        candidate.samples = 1;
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
    valueCandidates(candidates.list);
    return none;
}

std::pair<const Edge*, double> SimpleTreeStrategy::chooseAction(ActionCandidates& candidates, double /*horizon*/,
                                                                double /*totalWeight*/)
{
    lastChoice = ActionCandidate{};
    const auto& list = candidates.list;
    if (list.empty())
        return {nullptr, 0.0};
    if (list.size() == 1)
        return {list.front().edge, list.front().delay};

    // The best value; equals are drawn evenly (the k-th equal replaces the choice with
    // probability 1/k).
    double best = minimise ? infinity : -infinity;
    uint32_t ties = 0;
    const ActionCandidate* taken = nullptr;
    for (const ActionCandidate& c : list) {
        if (minimise ? c.value < best : c.value > best) {
            taken = &c;
            best = c.value;
            ties = 1;
        } else if (c.value == best) {
            if (random.uniformInt(ties) == 0)
                taken = &c;
            ++ties;
        }
    }
    if (taken != nullptr && taken->edge != nullptr) {
        lastChoice = *taken;
        return {taken->edge, taken->delay};
    }
    if (taken == nullptr) {
        // Nothing valued (no evaluation before): the family's greedy choice.
        const ActionCandidate chosen = greedyChoice(list);
        lastChoice = chosen;
        if (chosen.edge == nullptr)
            noChoice = true;
        return {chosen.edge, chosen.delay};
    }
    // Waiting drew the best value: an edge of the same value is preferred (drawn evenly
    // among them), else the strategy waits. The values are compared in the strategy's own
    // direction: the family's greedy choice maximises, which would take a minimising
    // strategy's worst edge here.
    std::vector<const ActionCandidate*> equalEdges;
    for (const ActionCandidate& c : list)
        if (c.edge != nullptr && c.value == best)
            equalEdges.push_back(&c);
    const ActionCandidate& chosen =
        equalEdges.empty() ? *taken
                           : *equalEdges[random.uniformInt(static_cast<uint32_t>(equalEdges.size() - 1))];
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
                                   const LearningOptions&)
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
    auto strategy = std::make_shared<SimpleTreeStrategy>(&system, std::move(tree));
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
