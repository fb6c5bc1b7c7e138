#pragma once
// The members of LearningStrategy<T> that are one pattern for every regressor
// type. Only the files that explicitly instantiate the template include this
// header (cloud_strategies.cpp, library_strategies.cpp); there the per-type
// members (addSample, both updateDistribution, isQLearning, valueCandidates)
// are explicit specialisations written before the instantiation.
//
// Table invariant: the empty key maps to regressor 0 from creation and after
// every forget; every index in stateIndex is below regressors.size(). Since the
// state variables never leave a key empty, no state reaches regressor 0.

#include "base/errors.h"
#include "learning/learning_strategy.h"
#include "model/state/symbolic_state.h"

#include <cmath>
#include <limits>
#include <utility>

template <class T>
LearningStrategy<T>::LearningStrategy(const System* system, std::shared_ptr<StrategyInterface> underStrategy,
                                      bool minimise):
    AbstractLearningStrategy(system, std::move(underStrategy), minimise)
{
    regressors.emplace_back();
    stateIndex.emplace(StateKey{}, 0);
}

template <class T>
LearningStrategy<T>::LearningStrategy(const LearningStrategy& other):
    AbstractLearningStrategy(other), ownEvaluationCount(other.ownEvaluationCount)
{
    stateIndex.reserve(other.stateIndex.size());
    for (const auto& [key, index] : other.stateIndex)
        stateIndex.emplace(key, index);
    regressors.reserve(other.regressors.size());
    for (const T& regressor : other.regressors)
        regressors.push_back(regressor);
}

template <class T>
LearningStrategy<T>::~LearningStrategy()
{
    // The regressors go first, in order, then the table; the base follows.
    regressors.clear();
    stateIndex.clear();
}

template <class T>
T& LearningStrategy<T>::regressor(const StateKey& key)
{
    // The size is read before the entry is made: a new key gets the next index.
    const uint64_t next = stateIndex.size();
    const auto [entry, inserted] = stateIndex.emplace(key, next);
    (void)inserted;
    while (entry->second >= regressors.size())
        regressors.emplace_back();
    return regressors[entry->second];
}

template <class T>
int64_t LearningStrategy<T>::find(const StateKey& key) const
{
    const auto entry = stateIndex.find(key);
    if (entry == stateIndex.end() || entry->second >= regressors.size())
        return -1;
    return static_cast<int64_t>(entry->second);
}

template <class T>
double LearningStrategy<T>::evaluate(ActionCandidates& candidates, ConcreteState& state, double /*horizon*/)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (candidates.list.size() < 2)
        return nan;
    const int64_t index = find(readStateKey(state));
    if (index < 0)
        return nan;
    if (!deterministic)
        ++ownEvaluationCount;
    readPoint(state);
    return valueCandidates(candidates.list, static_cast<uint64_t>(index), deterministic);
}

template <class T>
bool LearningStrategy<T>::restrictSuccessor(SymbolicState& state, Transition transition)
{
    ActionCandidates candidates = evaluateStrategyActions(*this, state);
    auto& list = candidates.list;
    if (list.empty())
        return false;

    // The action of the transition: the representative of its first edge; waiting for the
    // empty transition. Candidates are compared by their representatives as well.
    const Edge* action = transition && transition.size() > 1 ? actionRepresentative(transition[0]) : nullptr;
    const auto sameAction = [action](const ActionCandidate& c) { return actionRepresentative(c.edge) == action; };

    if (list.size() == 1)
        return sameAction(list.front());

    const int64_t index = find(readStateKey(state));
    if (index < 0) {
        // A state never learned about: every listed edge is allowed, time may not pass.
        if (action == nullptr)
            return false;
        for (const ActionCandidate& c : list)
            if (sameAction(c))
                return true;
        return false;
    }

    readPoint(state);
    valueCandidates(list, static_cast<uint64_t>(index), true);

    // The best value (at least 0) and whether an edge reaches it: then waiting is not best.
    double best = 0;
    const Edge* bestEdge = nullptr;
    for (const ActionCandidate& c : list) {
        if (c.value > best) {
            best = c.value;
            bestEdge = nullptr;
        }
        if (c.value == best && c.edge != nullptr)
            bestEdge = c.edge;
    }

    for (const ActionCandidate& c : list) {
        if (!sameAction(c))
            continue;
        if (c.value != best)
            return false;
        return action != nullptr || bestEdge == nullptr;
    }
    return false;
}

template <class T>
void LearningStrategy<T>::swap(AbstractLearningStrategy& other)
{
    auto* same = dynamic_cast<LearningStrategy<T>*>(&other);
    if (same == nullptr)
        throw Bug(invalid_type);
    std::swap(deterministic, same->deterministic);
    std::swap(minimise, same->minimise);
    std::swap(system, same->system);
    stateIndex.swap(same->stateIndex);
    regressors.swap(same->regressors);
}

template <class T>
void LearningStrategy<T>::forget()
{
    regressors.clear();
    stateIndex.clear();
    regressors.emplace_back();
    stateIndex.emplace(StateKey{}, 0);
}

template <class T>
std::unique_ptr<AbstractLearningStrategy> LearningStrategy<T>::copy() const
{
    return std::make_unique<LearningStrategy<T>>(*this);
}
