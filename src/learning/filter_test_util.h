#pragma once
// Light helpers of the learning tests (test header only; no model or compiler headers, so
// the regressor tests stay small): feature arrays, samples and state keys from listed
// values, and a run filter that holds the samples the test gives it.

#include "learning/learning_types.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace learning_testing {

/** A fresh shared array holding exactly the values. */
inline std::shared_ptr<double[]> features(const double* values, size_t count)
{
    auto array = std::make_shared<double[]>(count);
    for (size_t i = 0; i < count; ++i)
        array[i] = values[i];
    return array;
}
inline std::shared_ptr<double[]> features(std::initializer_list<double> values)
{
    return features(values.begin(), values.size());
}
inline std::shared_ptr<double[]> features(const std::vector<double>& values)
{
    return features(values.data(), values.size());
}

/** A sample of the action (null: waiting) at the point, with value 0. */
inline FilterSample sample(const Edge* action, std::initializer_list<double> point)
{
    return FilterSample{features(point), point.size(), action, 0.0};
}

/** A key holding its own copy of the values. */
inline StateKey keyOf(std::initializer_list<double> values)
{
    StateKey key;
    key.values = features(values);
    key.length = values.size();
    return key;
}

/** A run filter that keeps exactly the samples put or offered into it. */
class FixedFilter : public FilterBase
{
public:
    FixedFilter() = default;
    explicit FixedFilter(std::vector<FilterSample> samples): kept(std::move(samples)) {}

    void finish(uint64_t /*keep*/, bool /*minimise*/) override {}
    void add(std::shared_ptr<const double[]> point, uint64_t count, const Edge* action, uint64_t /*capacity*/,
             bool /*minimise*/, double value) override
    {
        kept.push_back({std::move(point), count, action, value});
    }
    const std::vector<FilterSample>& samples() const override { return kept; }

    /** One kept sample of the action (null: waiting) at the point. */
    FixedFilter& put(const Edge* action, const std::vector<double>& point = {}, double value = 0)
    {
        kept.push_back({features(point), point.size(), action, value});
        return *this;
    }

    std::vector<FilterSample> kept;
};

}  // namespace learning_testing
