#include "games/fed_strategy.h"

#include "model/state/concrete_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kolu {

namespace {

/** The federation of the first rule in slot order that stands for the edge; false when none. */
template <typename Matches>
bool firstMatching(const dbm::zone_partition_t& rules, const Edge* edge, dbm::fed_t& out, Matches matches)
{
    bool found = false;
    FedRuleTraits::forEachRule(rules, [&](uint64_t key, const dbm::fed_t& zones) {
        if (!found && matches(key, edge)) {
            out = zones;
            found = true;
        }
    });
    return found;
}

} // namespace

FedStrategy::FedStrategy(std::shared_ptr<KoluStateSet> set, System& sys, bool overlap, uint8_t mode, bool isBuchi):
    ZoneStrategy(std::move(set), sys, overlap, mode, isBuchi)
{}

bool FedStrategy::restrictSuccessor(SymbolicState& state, Transition transition)
{
    const Entry* entry = findRules(state);
    if (entry == nullptr || FedRuleTraits::isEmpty(entry->mainRules))
        return false;
    const dbm::fed_t rule = playsByParts(*entry) ? movesOf(*entry, transitionKey(transition))
                                                 : entry->mainRules.get(transitionKey(transition));
    if (rule.isEmpty())
        return false;
    state.zone.intersect(rule);
    return !state.zone.isEmpty();
}

bool FedStrategy::ruleWindow(ConcreteState& state, Edge* edge, double& lower, double& upper)
{
    const uint32_t dim = dimension;
    if (dim == 0 || state.getValueCount() < dim)
        return false;
    const double* v = state.clockValues();
    const Entry* entry = findRules(state);
    const bool fixedMoves = !safetyObjective && winning;  // moves at their first points
    if (edge == nullptr) {
        if (fixedMoves && entry != nullptr && !entry->mainRules.isPacked())
            return waitWindow(v, dim, *entry, lower, upper);
        const dbm::fed_t rulesUnion = entry != nullptr ? entry->mainRules.getUnion() : dbm::fed_t(dim);
        return keepingWindow(rulesUnion, nullptr, v, dim, lower, upper);
    }
    if (entry == nullptr)
        return false;
    dbm::fed_t rule(dim);
    if (!winning) {
        if (!firstMatching(entry->counterRules, edge, rule, matches))
            return false;
        return rule.delayWindow(v, dim, lower, upper);
    }
    if (!firstMatching(entry->mainRules, edge, rule, matches) || rule.isEmpty())
        return false;
    // Under a cooperative strategy a valuation outside the rules is one the environment led
    // the play to by not cooperating: the controller has no move there.
    if (combined) {
        if (playsByParts(*entry))
            return partsMoveWindow(*entry, v, dim, [edge](uint64_t key) { return matches(key, edge); }, lower, upper);
        if (!insideUnion(entry->mainRules.getUnion(), v, dim))
            return false;
    }
    // A strategy that must reach its goal makes its moves at their first points, read on the
    // valuation itself as the decision-diagram store reads them: a valuation outside its rules
    // (a state the environment's forced move leaves at once, say) offers no move of the
    // controller's, and the run goes on by the environment's.
    if (fixedMoves && playsByParts(*entry))
        return partsMoveWindow(*entry, v, dim, [edge](uint64_t key) { return matches(key, edge); }, lower, upper);
    if (fixedMoves)
        return rule.pointWindow(v, dim, lower, upper) && fixMoveWindow(v, dim, *entry, lower, upper);
    // ReachedLosing when v lies outside the rules, whichever way the play goes on.
    return keepingWindow(entry->mainRules.getUnion(), &rule, v, dim, lower, upper);
}

StrategyInterface::Window FedStrategy::transitionWindow(ConcreteState& state, Transition transition)
{
    const uint32_t dim = dimension;
    if (!transition || dim == 0 || state.getValueCount() < dim)
        return {};
    const Entry* entry = findRules(state);
    if (entry == nullptr)
        return {};
    const double* v = state.clockValues();
    if (winning && playsByParts(*entry)) {
        // A play waits until its move and makes it: one window answers for the whole play from
        // this state (nothing further to ask).
        constexpr double none = std::numeric_limits<double>::infinity();
        double lo = 0;
        double hi = 0;
        if (!transition.isControllable())
            return waitWindow(v, dim, *entry, lo, hi) ? Window{none, lo, hi, true} : Window{};
        const uint64_t key = transitionKey(transition);
        if (!partsMoveWindow(*entry, v, dim, [key](uint64_t k) { return k == key; }, lo, hi))
            return {};
        return {none, lo, hi, true};
    }
    double loW = 0;
    double hiW = 0;
    if (!entry->mainRules.getUnion().delayWindow(v, dim, loW, hiW) || loW > delaySlack)
        return {};
    if (!transition.isControllable())
        return {hiW, loW, hiW, true};
    double lo = 0;
    double hi = 0;
    if (entry->mainRules.get(transitionKey(transition)).delayWindow(v, dim, lo, hi)) {
        const double end = std::min(hiW, hi);
        return {end, lo, end, true};
    }
    return {hiW, 1, 0, true};
}

} // namespace kolu
