// The learned strategies over the cloud regressors (covariance, splitting,
// logistic regression, naive). They learn from the kept samples of run
// filters at the end of a batch, never from chained samples, and value the
// candidates of a state by the regressor's weights: an action the regressor
// has no weight for is valued +infinity when minimising (so that a greedy
// choice tries it) and -infinity otherwise, which completeWeights then turns
// into 0 (deterministic) or into the largest weight (exploring).

#include "learning/learning_strategy_impl.h"

#include <algorithm>
#include <limits>

double completeWeights(std::vector<ActionCandidate>& list, bool deterministic)
{
    constexpr double minusInf = -std::numeric_limits<double>::infinity();
    double total = 0;
    if (deterministic) {
        for (ActionCandidate& c : list) {
            if (c.value == minusInf)
                c.value = 0;
            else
                total += c.value;
        }
        return total;
    }
    double largest = 0;
    for (const ActionCandidate& c : list)
        if (c.value != minusInf)
            largest = std::max(largest, c.value);
    for (ActionCandidate& c : list) {
        if (c.value == minusInf)
            c.value = largest;
        total += c.value;
    }
    return total;
}

namespace {

/** Values the candidates by a cloud regressor and completes the weights. */
template <class Cloud>
double cloudValues(const Cloud& cloud, std::vector<ActionCandidate>& list, bool minimise, size_t pointCount,
                   const double* point, bool greedy)
{
    // An action the good runs never took is tried while exploring when minimising (+inf), but
    // a deterministic strategy (the evaluated and the final one) follows what was learned: it
    // never prefers an action without samples to one the best runs took.
    const double unlearned = minimise && !greedy ? std::numeric_limits<double>::infinity()
                                                 : -std::numeric_limits<double>::infinity();
    for (ActionCandidate& c : list)
        c.value = unlearned;
    cloud.lookup(list, pointCount, point);
    return completeWeights(list, greedy);
}

}  // namespace

#define VELTRA_CLOUD_STRATEGY(Cloud, refits)                                                                      \
    template <>                                                                                                   \
    double LearningStrategy<Cloud>::valueCandidates(std::vector<ActionCandidate>& list, uint64_t lookupIndex,     \
                                                    bool greedy)                                                  \
    {                                                                                                             \
        return cloudValues(regressors[lookupIndex], list, minimise, pointVariables.size(), pointValues.get(),    \
                           greedy);                                                                               \
    }                                                                                                             \
    template <>                                                                                                   \
    void LearningStrategy<Cloud>::addSample(const StateKey&, const StateKey&, const double*, size_t,             \
                                            const double*, const uint64_t*, size_t, double, double, uint64_t,    \
                                            uint64_t, const LearningOptions&, vostrel::action_span_t)             \
    {                                                                                                             \
    }                                                                                                             \
    template <>                                                                                                   \
    void LearningStrategy<Cloud>::updateDistribution()                                                            \
    {                                                                                                             \
    }                                                                                                             \
    template <>                                                                                                   \
    void LearningStrategy<Cloud>::updateDistribution(const StateKey& key, FilterBase& filter)                     \
    {                                                                                                             \
        if constexpr (refits)                                                                                     \
            regressor(key).update(filter);                                                                        \
        else {                                                                                                    \
            (void)key;                                                                                            \
            (void)filter;                                                                                         \
        }                                                                                                         \
    }                                                                                                             \
    template <>                                                                                                   \
    bool LearningStrategy<Cloud>::isQLearning() const                                                             \
    {                                                                                                             \
        return false;                                                                                             \
    }                                                                                                             \
    template class LearningStrategy<Cloud>;

// The split cloud learns while its filter's tree is updated (the filter holds the
// cloud's root), so the keyed refit has nothing left to do.
VELTRA_CLOUD_STRATEGY(CovarianceCloud, true)
VELTRA_CLOUD_STRATEGY(SplitCloud, false)
VELTRA_CLOUD_STRATEGY(LogisticRegressionCloud, true)
VELTRA_CLOUD_STRATEGY(NaiveCloud, true)

#undef VELTRA_CLOUD_STRATEGY
