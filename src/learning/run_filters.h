#pragma once
// Run filters: collect the samples of one discrete state over a batch of runs
// and select the ones a regressor learns from, the samples of the best runs.
//
// HeapFilter keeps a bounded list sorted best value first (binary search and
// one insertion per sample); among equal values the newest sample comes first.
// SweepFilter keeps every sample in arrival order and, at the end of the batch,
// ranks each one by how much worse it is than the best sample that precedes it
// in every point feature; the samples nothing precedes form the frontier and
// rank best (value 0).

#include "learning/learning_types.h"

#include <cstdint>
#include <memory>
#include <vector>

class HeapFilter : public FilterBase
{
public:
    /** Cuts the list to its first offered / 2 samples; keep and minimise are not used. */
    void finish(uint64_t keep, bool minimise) override;
    /** Inserts the sample at its place by value unless the list is full and the value is worse
     * than the last one's (an equal value replaces the last sample). A capacity of 0 keeps
     * nothing. */
    void add(std::shared_ptr<const double[]> features, uint64_t count, const Edge* action, uint64_t capacity,
             bool minimise, double value) override;
    const std::vector<FilterSample>& samples() const override { return kept; }

    /** Drops every sample and starts counting offers anew. */
    void clear() noexcept;
    /** Number of add calls since construction or the last clear. */
    uint64_t offered() const noexcept { return offers; }

private:
    std::vector<FilterSample> kept;  ///< best value first
    uint64_t offers = 0;
};

class SweepFilter : public FilterBase
{
public:
    /** Ranks the samples against the frontier of undominated samples, sorts them best first
     * and keeps the first `keep` of them. */
    void finish(uint64_t keep, bool minimise) override;
    /** Appends the sample; capacity and minimise are not used. */
    void add(std::shared_ptr<const double[]> features, uint64_t count, const Edge* action, uint64_t capacity,
             bool minimise, double value) override;
    const std::vector<FilterSample>& samples() const override { return kept; }

    /** Drops every sample. */
    void clear() noexcept { kept.clear(); }

private:
    std::vector<FilterSample> kept;  ///< arrival order until finish, then best first
};
