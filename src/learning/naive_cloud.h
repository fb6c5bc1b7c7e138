#pragma once
// NaiveCloud: one weight per action of a discrete state, counting how often the
// action occurred among the kept (best) samples of each batch, halved per
// batch and never below 1. SplitCloud refines it with a binary tree over the
// point variables whose leaves are NaiveClouds (learning methods 3 and 1).

#include "learning/learning_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class NaiveCloud
{
public:
    NaiveCloud() = default;
    NaiveCloud(const NaiveCloud&) = default;
    NaiveCloud& operator=(const NaiveCloud&) = default;
    NaiveCloud(NaiveCloud&&) noexcept = default;
    NaiveCloud& operator=(NaiveCloud&&) noexcept = default;
    virtual ~NaiveCloud() = default;

    /** Ages every weight (halved, at least 1), then adds 1 per kept sample to its action. */
    virtual void update(FilterBase& filter);
    /** Sets the value of every candidate whose action has a weight; answers the smallest and
     * largest value set ({+inf, -inf} when none). The point is not used. */
    virtual std::pair<double, double> lookup(std::vector<ActionCandidate>& candidates, size_t pointCount,
                                             const double* point) const;

    /** {action key, weight}, ascending by key (waiting, key 0, first). */
    std::vector<std::pair<uint64_t, double>> weights;
};

class SplitCloud : public NaiveCloud
{
public:
    SplitCloud() = default;
    /** A leaf with weight counts[position] + 1 for every action of the index. */
    SplitCloud(const std::map<uint64_t, int32_t>& actionIndex, const uint64_t* counts);
    SplitCloud(const SplitCloud& other);
    SplitCloud& operator=(const SplitCloud& other);
    /** Moves the tree (a strategy's list of regressors moves them when it grows). */
    SplitCloud(SplitCloud&&) noexcept = default;
    SplitCloud& operator=(SplitCloud&&) noexcept = default;
    ~SplitCloud() override;

    /** Descends to the leaf of the point and looks up there; {0, 0} without touching the
     * candidates when a tested variable is beyond the point. */
    std::pair<double, double> lookup(std::vector<ActionCandidate>& candidates, size_t pointCount,
                                     const double* point) const override;

    bool isLeaf() const noexcept { return !low && !high; }
    /** Turns this leaf into an inner node testing point[variable] < bound, with two new leaves
     * built from the low-side and high-side counts. */
    void split(uint64_t variable, double threshold, const std::map<uint64_t, int32_t>& actionIndex,
               const uint64_t* lowCounts, const uint64_t* highCounts);

    std::unique_ptr<SplitCloud> low;
    std::unique_ptr<SplitCloud> high;
    uint64_t var = 0;
    double bound = 0;
};
