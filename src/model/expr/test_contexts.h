#pragma once
// Hand-made states for tests of expressions, variables and contexts: a
// discrete state filled by hand (no System) and a clock valuation that keeps
// plain doubles, answers constraints exactly (no tolerance) and logs every call.

#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <string>
#include <vector>

namespace model_testing
{
/** A discrete state without a System: the given vectors, no locations. */
inline DiscreteState makeDiscrete(std::vector<int32_t> ints, std::vector<int32_t> metas = {},
                                  std::vector<double> doubles = {})
{
    DiscreteState state(nullptr);
    state.intValues = std::move(ints);
    state.metaValues = std::move(metas);
    state.doubleValues = std::move(doubles);
    return state;
}

/** Clock values by index (0 the reference clock), exact comparisons, a call log. */
class TestClocks : public ContinuousState
{
public:
    explicit TestClocks(std::vector<double> values): values(std::move(values)) {}

    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override
    {
        log.push_back("tighten " + std::to_string(count));
        for (size_t k = 0; k < count; ++k) {
            if (!holds(static_cast<int32_t>(constraints[k].i), static_cast<int32_t>(constraints[k].j),
                       dbm::isStrict(constraints[k].bound), dbm::boundValue(constraints[k].bound))) {
                return false;
            }
        }
        return true;
    }
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound) override
    {
        log.push_back("tightenDouble");
        return holds(i, j, strict, bound);
    }
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override
    {
        log.push_back("satisfies");
        return holds(i, j, dbm::isStrict(bound), dbm::boundValue(bound));
    }
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override
    {
        log.push_back("satisfiesDouble");
        return holds(i, j, strict, bound);
    }
    void setClock(int32_t clock, int32_t value) override
    {
        log.push_back("setClock");
        values.at(static_cast<size_t>(clock)) = value;
    }
    void copyClock(int32_t i, int32_t j) override
    {
        log.push_back("copyClock");
        values.at(static_cast<size_t>(i)) = values.at(static_cast<size_t>(j));
    }
    void setClockDouble(int32_t clock, const QOVA::position_t*, double value) override
    {
        log.push_back("setClockDouble");
        values.at(static_cast<size_t>(clock)) = value;
    }
    double getClock(int32_t clock, const QOVA::position_t*) override
    {
        return values.at(static_cast<size_t>(clock));
    }

    bool holds(int32_t i, int32_t j, bool strict, double bound) const
    {
        const double d = values.at(static_cast<size_t>(i)) - values.at(static_cast<size_t>(j));
        return strict ? d < bound : d <= bound;
    }

    std::vector<double> values;    ///< clock values by index
    std::vector<std::string> log;  ///< operations called, in order
};
}  // namespace model_testing
