#pragma once
// Extrapolation stages: widen the zone of every successor so that constraints
// beyond the constants that can still matter are forgotten.
//
// ExtrapolationFilter: one maximal constant per clock for the whole model and
//   the model's clock-difference constraints (split, extrapolate, re-impose).
// LocalExtrapolationFilter: maximal constants per clock and location, combined
//   over the current locations (diagonal maximal-bound rule).
// LULocalExtrapolationFilter: lower and upper constants per clock and location,
//   combined over the current locations (diagonal lower/upper rule); with
//   "verifier:EXTRAPOLATE_LU" false both become the larger of the two, except
//   for the time clock.
//
// Bound arrays use noBound (-(2^30 - 1)) for a clock without a constant: such a
// clock loses every constraint. Clock 0 always has bound 0.

#include "dbm/constraints.h"
#include "model/analysis/extrapolation_info.h"
#include "model/network/model_element.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <vector>

namespace dbm {
class fed_t;
}
class System;
class SymbolicState;

/** The widening of one state's federation by a stage's bounds. */
class Extrapolator
{
public:
    /** No bound for a clock. */
    static constexpr int32_t noBound = -((1 << 30) - 1);

    virtual ~Extrapolator() = default;
    /** Widens the federation (of the state, whose current locations choose the bounds). */
    virtual void extrapolate(SymbolicState& state, dbm::fed_t& zone) = 0;
};

class ExtrapolationFilter : public Extrapolator, public pipeline::AbstractFilter<Successor, Successor>, public ModelVisitor
{
public:
    void extrapolate(SymbolicState& state, dbm::fed_t& zone) override;
    bool put(Successor* item) override;
    /** Computes the maximal bounds and the difference constraints from the System and the
     * query bounds. Needs "verifier:SYSTEM" first. */
    void prepare() override;
    /** "verifier:SYSTEM", "verifier:EXPRESSION_INFO". */
    void setProperty(const char* key, void* value) override;

    const std::vector<int32_t>& getMaxBounds() const noexcept { return maxBounds; }
    const std::vector<dbm::clock_constraint_t>& getDifferences() const noexcept { return differences; }

private:
    std::vector<dbm::clock_constraint_t> differences; ///< in the order of the set
    std::vector<int32_t> maxBounds;                  ///< one per clock
    uint64_t clockCount = 1;                         ///< at least 1
    System* system = nullptr;                        ///< not owned
    ExtrapolationInfo queryBounds;                   ///< copy of the property's bounds
};

class LocalExtrapolationFilter : public pipeline::AbstractFilter<Successor, Successor>, public ModelVisitor, public Extrapolator
{
public:
    struct Entry
    {
        int32_t clock;
        int32_t bound;
    };

    /** Builds one list per location; RuntimeException when the model or the query has
     * clock-difference constraints. */
    void prepare() override;
    void setProperty(const char* key, void* value) override;
    bool put(Successor* item) override;
    void extrapolate(SymbolicState& state, dbm::fed_t& zone) override;
    void visitLocation(Location& location) override;

    const std::vector<std::vector<Entry>>& getLocationBounds() const noexcept { return locationBounds; }

private:
    System* system = nullptr;                       ///< not owned
    std::vector<std::vector<Entry>> locationBounds; ///< indexed by location id
    ExtrapolationInfo queryBounds;                  ///< copy of the property's bounds
    uint32_t clockCount = 1;                        ///< at least 1
    std::vector<int32_t> scratch;                   ///< per-state bounds (reused)
};

class LULocalExtrapolationFilter : public pipeline::AbstractFilter<Successor, Successor>, public ModelVisitor, public Extrapolator
{
public:
    struct Entry
    {
        int32_t clock;
        int32_t lower;
        int32_t upper;
    };

    void prepare() override;
    /** "verifier:SYSTEM", "verifier:EXPRESSION_INFO", "verifier:EXTRAPOLATE_LU". */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* item) override;
    void extrapolate(SymbolicState& state, dbm::fed_t& zone) override;
    void visitLocation(Location& location) override;

    const std::vector<std::vector<Entry>>& getLocationBounds() const noexcept { return locationBounds; }
    bool keepsLowerAndUpperApart() const noexcept { return keepApart; }

private:
    System* system = nullptr;                       ///< not owned
    std::vector<std::vector<Entry>> locationBounds; ///< indexed by location id
    ExtrapolationInfo queryBounds;                  ///< copy of the property's bounds
    uint32_t clockCount = 0;                        ///< as the System holds it
    int64_t processCount = 0;                       ///< kept, not used by the extrapolation
    bool keepApart = true;                          ///< "verifier:EXTRAPOLATE_LU"
    std::vector<int32_t> scratch;                   ///< per-state lower then upper bounds (reused)
};
