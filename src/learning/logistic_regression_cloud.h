#pragma once
// LogisticRegressionCloud: the choice of action as a classification problem:
// a multi-class L1-regularised logistic regression (liblinear) over the kept
// samples, one class per action; an action's value at a point is 100 times
// the predicted probability of its class, at least 1 (learning method 2).

#include "learning/learning_types.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct model;

/** One trained model, released with the wrapper; never changed after training. */
class ModelWrapper : public std::enable_shared_from_this<ModelWrapper>
{
public:
    explicit ModelWrapper(struct model* trained) noexcept: trained(trained) {}
    ModelWrapper(const ModelWrapper&) = delete;
    ModelWrapper& operator=(const ModelWrapper&) = delete;
    ~ModelWrapper();

    struct model* trained = nullptr;
};

class LogisticRegressionCloud
{
public:
    LogisticRegressionCloud() = default;
    /** Copies share the trained model. */
    LogisticRegressionCloud(const LogisticRegressionCloud&) = default;
    LogisticRegressionCloud& operator=(const LogisticRegressionCloud&) = default;
    virtual ~LogisticRegressionCloud() = default;

    virtual void update(FilterBase& filter);
    std::pair<double, double> lookup(std::vector<ActionCandidate>& candidates, size_t pointCount,
                                     const double* point) const;

    std::vector<uint64_t> actions;  ///< class label of an action = its position + 1
    std::shared_ptr<ModelWrapper> model;
    int32_t bias = 1;
    bool updated = false;
};
