#pragma once
// LearningStrategy<T>: a learned strategy over the regressor (or learner) type
// T, one per discrete state, found through a table from the state's key. The
// operations are one pattern for every T; how a state's candidates are
// valued, and how samples reach the regressors, are what the types differ in:
//   NaiveCloud, SplitCloud, CovarianceCloud, LogisticRegressionCloud (learn
//   from the kept samples of run filters; cloud_strategies.cpp), and the
//   learning-library learners (learn from chained samples;
//   library_strategies.cpp).
// makeLearningStrategy makes the strategy of a learning method.

#include "learning/abstract_learning_strategy.h"
#include "learning/covariance_cloud.h"
#include "learning/logistic_regression_cloud.h"
#include "learning/naive_cloud.h"
#include "learning/qlib/qlib.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <unordered_map>
#include <vector>

template <class T>
class LearningStrategy final : public AbstractLearningStrategy
{
public:
    LearningStrategy(const System* system, std::shared_ptr<StrategyInterface> underStrategy, bool minimise);
    LearningStrategy(const LearningStrategy& other);
    ~LearningStrategy() override;

    bool restrictSuccessor(SymbolicState& state, Transition transition) override;
    void swap(AbstractLearningStrategy& other) override;
    void forget() override;
    std::unique_ptr<AbstractLearningStrategy> copy() const override;
    void addSample(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                   const double* nextPoint, const uint64_t* actions, size_t actionCount, double value, double mean,
                   uint64_t action, uint64_t extra, const LearningOptions& options,
                   vostrel::action_span_t returnActions = {}) override;
    void updateDistribution() override;
    void updateDistribution(const StateKey& key, FilterBase& filter) override;
    void* at(const StateKey& key) override { return &regressor(key); }
    bool isQLearning() const override;
    uint64_t evaluations() const override { return ownEvaluationCount; }
    double evaluate(ActionCandidates& candidates, ConcreteState& state, double horizon) override;
    /** One member per learned state, in ascending key order: the state's key "(v1,...)" and
     * the type's regressor object (strategy_writer.cpp). */
    void printRegressors(std::ostream& out, ActionNumbers& numbers) const override;

    /** The regressor of the state, made when missing. A new key keeps the array it is given. */
    T& regressor(const StateKey& key);
    /** The index of the state's regressor, or -1 when the state is unknown. */
    int64_t find(const StateKey& key) const;

    std::unordered_map<StateKey, uint64_t, StateKeyHash> stateIndex;
    std::vector<T> regressors;
    uint64_t ownEvaluationCount = 0;  ///< evaluations made while not deterministic

private:
    /** Writes the candidates' values from the regressor (per type) and answers the total
     * weight: greedy forms when `greedy` is set. `lookupIndex` is the state's regressor. */
    double valueCandidates(std::vector<ActionCandidate>& list, uint64_t lookupIndex, bool greedy);
};

/** Completes cloud values: with the flag, -infinity becomes 0 and the rest is summed;
 * without, -infinity becomes the largest other value (at least 0) and all are summed. */
double completeWeights(std::vector<ActionCandidate>& list, bool deterministic);

/** A record's count as a sample number (0 for a count that is not a finite positive number). */
uint64_t sampleCount(double count);

/** Turns the learners' means into weights that favour the best action and, while exploring,
 * give every action a chance that grows with its uncertainty; answers the total. */
double formWeights(std::vector<ActionCandidate>& list, double lo, double hi, bool greedy, bool minimise,
                   uint64_t evaluationCount, uint64_t explorationThreshold);

/** The strategy of a learning method: 0 covariance, 1 splitting, 2 logistic regression,
 * 3 naive, 4 Q-learning, 5 model learning (the library learners without a point when
 * noPointVariables); -1 throws Bug (external learners are not supported); other methods give
 * an empty pointer. */
std::shared_ptr<AbstractLearningStrategy> makeLearningStrategy(const System* system,
                                                               const std::shared_ptr<StrategyInterface>& underStrategy,
                                                               int method, bool minimise, bool noPointVariables);

/** Leaves the strategy as forget does, but hands what it learned (its table of state keys
 * and its regressors) to a thread of its own to be freed: freeing a strategy of millions of
 * states takes seconds. A strategy of a few thousand states, or of another type than
 * LearningStrategy<T>, just forgets. */
void forgetInBackground(AbstractLearningStrategy& strategy);

// The per-type members are explicit specialisations (cloud_strategies.cpp,
// library_strategies.cpp, strategy_writer.cpp). They are declared here, before
// the instantiation declarations, so that every file sees them and the defining
// files may specialise them before instantiating the rest.
#define VELTRA_LEARNING_STRATEGY_INSTANCE(T)                                                                      \
    template <>                                                                                                   \
    double LearningStrategy<T>::valueCandidates(std::vector<ActionCandidate>& list, uint64_t lookupIndex,         \
                                                bool greedy);                                                     \
    template <>                                                                                                   \
    void LearningStrategy<T>::addSample(const StateKey& key, const StateKey& nextKey, const double* point,       \
                                        size_t pointCount, const double* nextPoint, const uint64_t* actions,     \
                                        size_t actionCount, double value, double mean, uint64_t action,          \
                                        uint64_t extra, const LearningOptions& options,                           \
                                        vostrel::action_span_t returnActions);                                    \
    template <>                                                                                                   \
    void LearningStrategy<T>::updateDistribution();                                                               \
    template <>                                                                                                   \
    void LearningStrategy<T>::updateDistribution(const StateKey& key, FilterBase& filter);                        \
    template <>                                                                                                   \
    bool LearningStrategy<T>::isQLearning() const;                                                                \
    template <>                                                                                                   \
    void LearningStrategy<T>::printRegressors(std::ostream& out, ActionNumbers& numbers) const;                   \
    extern template class LearningStrategy<T>;

VELTRA_LEARNING_STRATEGY_INSTANCE(CovarianceCloud)
VELTRA_LEARNING_STRATEGY_INSTANCE(SplitCloud)
VELTRA_LEARNING_STRATEGY_INSTANCE(LogisticRegressionCloud)
VELTRA_LEARNING_STRATEGY_INSTANCE(NaiveCloud)
VELTRA_LEARNING_STRATEGY_INSTANCE(vostrel::QLearning<vostrel::RefinementTree>)
VELTRA_LEARNING_STRATEGY_INSTANCE(vostrel::QLearning<vostrel::SimpleRegressor>)
VELTRA_LEARNING_STRATEGY_INSTANCE(vostrel::MLearning)
VELTRA_LEARNING_STRATEGY_INSTANCE(vostrel::SimpleMLearning)

#undef VELTRA_LEARNING_STRATEGY_INSTANCE
