// The learned strategies over the learning library's learners: Q-learning
// (over a refinement tree with point variables, over a sorted per-action table
// without) and model learning (MLearning, SimpleMLearning). They learn sample
// by sample from the chained steps of accepted runs, and value the candidates
// of a state by the learners' means, turned into weights by formWeights.

#include "learning/learning_strategy_impl.h"

#include "base/double_limits.h"
#include "base/integer_from_double.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

using base::infinity;
using base::not_a_number;

using QTree = vostrel::QLearning<vostrel::RefinementTree>;
using QTable = vostrel::QLearning<vostrel::SimpleRegressor>;

/** Writes each candidate's record from `lookup` (action key -> qvar_t): a NaN mean makes the
 * value NaN and leaves the rest; answers {lo, hi} of the written means (+inf, -inf for none). */
template <class Lookup>
std::pair<double, double> lookupValues(std::vector<ActionCandidate>& list, Lookup lookup)
{
    double lo = infinity, hi = -infinity;
    for (ActionCandidate& c : list) {
        const vostrel::qvar_t record = lookup(candidateKey(c));
        if (std::isnan(record.mean)) {
            c.value = not_a_number;
            continue;
        }
        c.value = record.mean;
        c.samples = sampleCount(record.count);
        c.spread = record.spread;
        lo = std::min(lo, record.mean);
        hi = std::max(hi, record.mean);
    }
    return {lo, hi};
}

/** The best mean of the table over the listed actions (both ascending; a null list lets every
 * entry count, a non-null empty one none), ignoring means that are not finite; NaN for none. */
double bestListedMean(const vostrel::SimpleRegressor& table, const uint64_t* actions, size_t actionCount,
                      bool minimise)
{
    double best = minimise ? infinity : -infinity;
    size_t next = 0;
    for (const vostrel::SimpleRegressor::Entry& entry : table.entries) {
        if (actions) {
            while (next < actionCount && actions[next] < entry.action)
                ++next;
            if (next == actionCount)
                break;
            if (actions[next] != entry.action)
                continue;
        }
        const double mean = entry.value.mean;
        if (!std::isfinite(mean))
            continue;
        best = minimise ? std::min(best, mean) : std::max(best, mean);
    }
    return std::isfinite(best) ? best : not_a_number;
}

}  // namespace

uint64_t sampleCount(double count)
{
    return base::saturatingFrom<uint64_t>(count);
}

double formWeights(std::vector<ActionCandidate>& list, double lo, double hi, bool greedy, bool minimise,
                   uint64_t evaluationCount, uint64_t explorationThreshold)
{
    const size_t n = list.size();
    // Values within rounding of the best are the best (AbstractLearningStrategy::sameValue), as a
    // strategy read back from its document ranks them: the weights below would stretch a
    // difference of 1e-9 over the whole range.
    double top = not_a_number;
    for (const ActionCandidate& c : list)
        if (std::isfinite(c.value) && (std::isnan(top) || (minimise ? c.value < top : c.value > top)))
            top = c.value;
    if (std::isfinite(top)) {
        for (ActionCandidate& c : list)
            if (std::isfinite(c.value) && AbstractLearningStrategy::sameValue(c.value, top))
                c.value = top;
        lo = infinity;
        hi = -infinity;
        for (const ActionCandidate& c : list) {
            if (std::isnan(c.value))
                continue;
            lo = std::min(lo, c.value);
            hi = std::max(hi, c.value);
        }
    }
    const double f = lo == hi ? 1 : hi - lo;
    if (std::isinf(lo) || std::isinf(hi) || n <= 1) {
        for (ActionCandidate& c : list)
            c.value = 1;
        return static_cast<double>(n);
    }

    // The reference: the best known value, the larger spread among equals.
    const double worst = minimise ? infinity : -infinity;
    double best = worst, bestSpread = 0;
    uint64_t bestCount = 0, totalCount = 0;
    for (ActionCandidate& c : list) {
        if (std::isnan(c.value)) {
            c.value = worst;
            continue;
        }
        totalCount += c.samples;
        const bool better = minimise ? c.value < best : c.value > best;
        if (std::isinf(bestSpread) || better || (c.value == best && c.spread > bestSpread)) {
            best = c.value;
            bestSpread = c.spread;
            bestCount = c.samples;
        }
    }

    const double eps = greedy || evaluationCount < explorationThreshold ? 0 : 1 / static_cast<double>(n - 1);
    const bool explore = !greedy && totalCount > 0;
    const double bestFinite = std::isfinite(best) ? best : 0;
    double total = 0;
    for (ActionCandidate& c : list) {
        double weight = 0;
        if (std::isinf(c.value) && greedy) {
            weight = 0;
        } else {
            if (std::isinf(c.value)) {
                // Unknown while exploring: as good as the best, without samples.
                c.value = bestFinite;
                c.samples = 0;
                c.spread = 0;
            }
            const double v = c.value;
            const uint64_t most = std::max(c.samples, bestCount);
            if (explore && most > 0) {
                double w;
                if (bestSpread == 0 && c.spread == 0) {
                    const double r = minimise ? (hi - v) / f : (v - lo) / f;
                    w = std::pow(r, std::min(std::sqrt(static_cast<double>(most)), 1000.0));
                } else {
                    const double d = best - v;
                    w = d == 0 ? 1
                               : std::min(1.0, std::sqrt(c.spread + bestSpread) /
                                                   std::log(static_cast<double>(most)) / std::fabs(d));
                }
                const double bonus =
                    c.samples == totalCount || c.samples == 0
                        ? 1
                        : std::sqrt(2 * std::log(static_cast<double>(totalCount)) / static_cast<double>(c.samples));
                weight = w + eps * bonus / (1 + eps);
            } else if (lo == hi) {
                weight = v == lo ? 1 : 0;
            } else {
                weight = minimise ? (hi - v) / f : (v - lo) / f;
            }
        }
        c.value = weight;
        total += weight;
    }
    return total;
}

namespace {

/** The regressor index of a Q-learning sample's state and the value it is moved towards. */
struct QSample
{
    uint64_t index;
    double target;
};

/** Finds or makes the regressors of the state and the next state. The target is the reward
 * plus the discounted best value of the next state, as `bestNext` reads it from the next
 * regressor; the reward alone when that value is not finite; and the reward (NaN when the
 * discount is not finite) when there is no next state, no discount or no known value. */
template <typename Learner, typename BestNext>
QSample qSample(LearningStrategy<Learner>& strategy, const StateKey& key, const StateKey& nextKey, double value,
                double discount, BestNext bestNext)
{
    strategy.regressor(key);
    strategy.regressor(nextKey);
    const auto i = static_cast<uint64_t>(strategy.find(key));
    const auto j = static_cast<uint64_t>(strategy.find(nextKey));
    double target = value + 0 * discount;  // NaN when the discount is not finite
    if (j != 0 && discount != 0) {
        const std::optional<double> best = bestNext(strategy.regressors[j]);
        if (best)
            target = std::isfinite(*best) ? value + *best * discount : value;
    }
    return {i, target};
}

/** The next step's candidate list without the edges the run took from that state earlier at the
 * same moment (`returns`: the sample closes a cycle of the run's own moves, see
 * AbstractLearningStrategy::addSample; vostrel::leftOutOnReturn says what is left out, never
 * waiting): the state is worth what its other actions give. The list as given when nothing is
 * left out, when nothing would be left, or there is no list. */
std::pair<const uint64_t*, size_t> withoutReturns(const uint64_t* actions, size_t count, vostrel::action_span_t returns)
{
    if (actions == nullptr || returns.count == 0)
        return {actions, count};
    thread_local std::vector<uint64_t> kept;
    kept.clear();
    for (size_t k = 0; k < count; ++k)
        if (!vostrel::leftOutOnReturn(returns, actions[k]))
            kept.push_back(actions[k]);
    // Where the run took every open action there at this moment, it has no other choice and
    // goes on among all of them: so is the state valued. With none counted it would be worth
    // nothing (the reward alone), which a minimiser takes for the best there is.
    if (kept.empty())
        return {actions, count};
    return {kept.data(), kept.size()};
}

/** The discount of a sample's future: none for a sample that returned (going round a cycle at
 * one moment took no step towards anything, and discounted it would look cheaper to a
 * minimiser than the choice it only puts off), unless the discount leaves out the future (0)
 * or is not finite. */
double futureDiscount(double discount, vostrel::action_span_t returns)
{
    return returns.count != 0 && discount != 0 && std::isfinite(discount) ? 1.0 : discount;
}

}  // namespace

// ---- Q-learning over the refinement tree ----------------------------------------------------

template <>
void LearningStrategy<QTree>::addSample(const StateKey& key, const StateKey& nextKey, const double* point,
                                        size_t pointCount, const double* nextPoint, const uint64_t* actions,
                                        size_t actionCount, double value, double mean, uint64_t action,
                                        uint64_t /*extra*/, const LearningOptions& options,
                                        vostrel::action_span_t returnActions)
{
    // Plain names, not a structured binding: the lambda below captures them.
    const std::pair<const uint64_t*, size_t> listedActions = withoutReturns(actions, actionCount, returnActions);
    const uint64_t* const listed = listedActions.first;
    const size_t listedCount = listedActions.second;
    const double discount = futureDiscount(options.discount, returnActions);
    const QSample s = qSample(*this, key, nextKey, value, discount, [&](const QTree& next) {
        return std::optional<double>(next.getBestQ(nextPoint, minimise, listed, listedCount));
    });
    regressors[s.index].update(action, point, pointCount, s.target, mean, options);
}

template <>
double LearningStrategy<QTree>::valueCandidates(std::vector<ActionCandidate>& list, uint64_t lookupIndex, bool greedy)
{
    const QTree& tree = regressors[lookupIndex];
    const double* point = pointValues.get();
    const size_t count = pointVariables.size();
    const auto [lo, hi] = lookupValues(list, [&](uint64_t a) { return tree.lookup(a, point, count); });
    return formWeights(list, lo, hi, greedy, minimise, ownEvaluationCount, explorationThreshold);
}

// ---- Q-learning over the sorted table ---------------------------------------------------------

template <>
void LearningStrategy<QTable>::addSample(const StateKey& key, const StateKey& nextKey, const double* /*point*/,
                                         size_t /*pointCount*/, const double* /*nextPoint*/, const uint64_t* actions,
                                         size_t actionCount, double value, double /*mean*/, uint64_t action,
                                         uint64_t /*extra*/, const LearningOptions& options,
                                         vostrel::action_span_t returnActions)
{
    // Plain names, not a structured binding: the lambda below captures them.
    const std::pair<const uint64_t*, size_t> listedActions = withoutReturns(actions, actionCount, returnActions);
    const uint64_t* const listed = listedActions.first;
    const size_t listedCount = listedActions.second;
    const double discount = futureDiscount(options.discount, returnActions);
    const QSample s = qSample(*this, key, nextKey, value, discount, [&](const QTable& next) {
        // An empty table knows no value of the next state.
        return next.entries.empty() ? std::nullopt
                                    : std::optional<double>(bestListedMean(next, listed, listedCount, minimise));
    });
    vostrel::SimpleRegressor::Entry& entry = regressors[s.index].findOrInsert(action);
    entry.value.count = static_cast<double>(std::min(entry.updates, options.qlearningAlpha));
    entry.updates += 1;
    entry.value += s.target;
}

template <>
double LearningStrategy<QTable>::valueCandidates(std::vector<ActionCandidate>& list, uint64_t lookupIndex,
                                                 bool greedy)
{
    const QTable& table = regressors[lookupIndex];
    const auto [lo, hi] = lookupValues(list, [&](uint64_t a) {
        const vostrel::SimpleRegressor::Entry* entry = table.find(a);
        if (!entry)
            return vostrel::qvar_t{not_a_number, 0, 0};
        // The entry's updates tell how many samples back the value.
        return vostrel::qvar_t{entry->value.mean, static_cast<double>(entry->updates), entry->value.spread};
    });
    return formWeights(list, lo, hi, greedy, minimise, ownEvaluationCount, explorationThreshold);
}

// ---- model learning ------------------------------------------------------------------------

#define VELTRA_MODEL_STRATEGY(Learner)                                                                           \
    template <>                                                                                                  \
    void LearningStrategy<Learner>::addSample(const StateKey& key, const StateKey& nextKey, const double* point, \
                                              size_t pointCount, const double* nextPoint,                       \
                                              const uint64_t* actions, size_t actionCount, double value,         \
                                              double mean, uint64_t action, uint64_t /*extra*/,                  \
                                              const LearningOptions& options,                                    \
                                              vostrel::action_span_t returnActions)                              \
    {                                                                                                            \
        regressor(key);                                                                                          \
        regressor(nextKey);                                                                                      \
        const auto i = static_cast<uint64_t>(find(key));                                                        \
        const auto j = static_cast<uint64_t>(find(nextKey));                                                     \
        regressors[i].addSample(pointCount, point, nextPoint, actions, actionCount, action, j, value, regressors, \
                                minimise, mean, options, returnActions);                                         \
    }                                                                                                            \
    template <>                                                                                                  \
    double LearningStrategy<Learner>::valueCandidates(std::vector<ActionCandidate>& list, uint64_t lookupIndex,  \
                                                      bool greedy)                                               \
    {                                                                                                            \
        const Learner& learner = regressors[lookupIndex];                                                        \
        const double* point = pointValues.get();                                                                 \
        const size_t count = pointVariables.size();                                                              \
        const auto [lo, hi] = lookupValues(list, [&](uint64_t a) { return learner.lookup(a, point, count); });   \
        return formWeights(list, lo, hi, greedy, minimise, ownEvaluationCount, explorationThreshold);            \
    }                                                                                                            \
    template <>                                                                                                  \
    bool LearningStrategy<Learner>::isQLearning() const                                                          \
    {                                                                                                            \
        return false;                                                                                            \
    }

VELTRA_MODEL_STRATEGY(vostrel::MLearning)
VELTRA_MODEL_STRATEGY(vostrel::SimpleMLearning)

#undef VELTRA_MODEL_STRATEGY

// ---- what the four share ---------------------------------------------------------------------

#define VELTRA_LIBRARY_STRATEGY(Learner)                                                                         \
    template <>                                                                                                  \
    void LearningStrategy<Learner>::updateDistribution()                                                         \
    {                                                                                                            \
        ownEvaluationCount = 0;                                                                                  \
    }                                                                                                            \
    template <>                                                                                                  \
    void LearningStrategy<Learner>::updateDistribution(const StateKey& /*key*/, FilterBase& /*filter*/)          \
    {                                                                                                            \
    }                                                                                                            \
    template class LearningStrategy<Learner>;

template <>
bool LearningStrategy<QTree>::isQLearning() const
{
    return true;
}
template <>
bool LearningStrategy<QTable>::isQLearning() const
{
    return true;
}

VELTRA_LIBRARY_STRATEGY(QTree)
VELTRA_LIBRARY_STRATEGY(QTable)
VELTRA_LIBRARY_STRATEGY(vostrel::MLearning)
VELTRA_LIBRARY_STRATEGY(vostrel::SimpleMLearning)

#undef VELTRA_LIBRARY_STRATEGY
