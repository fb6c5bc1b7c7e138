// makeLearningStrategy: the learned strategy of a learning method.

#include "base/errors.h"
#include "base/memory_release.h"
#include "learning/learning_strategy.h"

#include <utility>

namespace {

constexpr const char* external_refused = "External learning methods are not supported";

/** Made shared, so that the strategy's weak self-reference is set. */
template <class T>
std::shared_ptr<AbstractLearningStrategy> make(const System* system,
                                               const std::shared_ptr<StrategyInterface>& underStrategy,
                                               bool minimise)
{
    return std::make_shared<LearningStrategy<T>>(system, underStrategy, minimise);
}

/** forgetInBackground for one type: answers false when the strategy is not of it. The keys
 * and regressors are plain data (the keys' arrays are shared through atomic counts), which
 * another thread may free. */
template <class T>
bool forgetOfType(AbstractLearningStrategy& strategy)
{
    auto* typed = dynamic_cast<LearningStrategy<T>*>(&strategy);
    if (typed == nullptr)
        return false;
    // A few states cost less to free here than a thread does.
    constexpr size_t freedHereBelow = 4096;
    if (typed->stateIndex.size() < freedHereBelow) {
        typed->forget();
        return true;
    }
    base::disposeInBackground(std::make_pair(std::exchange(typed->stateIndex, {}), std::exchange(typed->regressors, {})));
    typed->forget();
    return true;
}

}  // namespace

void forgetInBackground(AbstractLearningStrategy& strategy)
{
    using namespace vostrel;
    if (forgetOfType<CovarianceCloud>(strategy) || forgetOfType<SplitCloud>(strategy) ||
        forgetOfType<LogisticRegressionCloud>(strategy) || forgetOfType<NaiveCloud>(strategy) ||
        forgetOfType<QLearning<RefinementTree>>(strategy) || forgetOfType<QLearning<SimpleRegressor>>(strategy) ||
        forgetOfType<MLearning>(strategy) || forgetOfType<SimpleMLearning>(strategy))
        return;
    strategy.forget();
}

std::shared_ptr<AbstractLearningStrategy> makeLearningStrategy(const System* system,
                                                               const std::shared_ptr<StrategyInterface>& underStrategy,
                                                               int method, bool minimise, bool noPointVariables)
{
    using namespace vostrel;
    switch (method) {
    case -1:
        // External learners would be loaded from a library of their own; this system has no
        // binding for them.
        throw Bug(external_refused);
    case 0: return make<CovarianceCloud>(system, underStrategy, minimise);
    case 1: return make<SplitCloud>(system, underStrategy, minimise);
    case 2: return make<LogisticRegressionCloud>(system, underStrategy, minimise);
    case 3: return make<NaiveCloud>(system, underStrategy, minimise);
    case 4:
        if (noPointVariables)
            return make<QLearning<SimpleRegressor>>(system, underStrategy, minimise);
        return make<QLearning<RefinementTree>>(system, underStrategy, minimise);
    case 5:
        if (noPointVariables)
            return make<SimpleMLearning>(system, underStrategy, minimise);
        return make<MLearning>(system, underStrategy, minimise);
    default: return nullptr;
    }
}
