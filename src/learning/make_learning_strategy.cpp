// makeLearningStrategy: the learned strategy of a learning method.

#include "base/errors.h"
#include "learning/learning_strategy.h"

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

}  // namespace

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
