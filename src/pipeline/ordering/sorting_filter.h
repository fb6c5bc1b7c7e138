#pragma once
// Sorting filters: buffer the successors of one source state and hand them on
// reordered once the state's expansion is complete. A sorting filter is the
// observer of the ObservableFilter<SymbolicState> at the entry of the search
// pipeline: after a source state has gone down the pipeline, that stage calls
// after(), and the filter emits what it buffered.
//
// RandomSortingFilter shuffles (one lrand48 draw per position from the second
// on); CostSortingFilter orders by (cost, random tie) and emits the most
// expensive first, so that a stack-ordered waiting list explores the cheapest
// successor next.
//
// Ownership: a buffered successor's state belongs to the filter until it is
// handed on; a filter destroyed with successors still buffered releases their
// states. The cost function ("verifier:PRUNING") is optional: without one every
// successor costs 0 and the order is decided by the random tie alone.

#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <vector>

class SymbolicState;

class SortingFilter : public pipeline::AbstractFilter<Successor, Successor>,
                      public pipeline::ObservableFilter<SymbolicState>::Observer
{
public:
    /** Buffers the item (its state now belongs to the filter). Always true. */
    bool put(Successor* item) override = 0;
    /** Emits and empties the buffer. */
    bool after(bool answer) override = 0;
    /** Number of successors buffered. */
    virtual size_t size() const noexcept = 0;
    /** Releases the states of successors still buffered (a run cut short by an exception). */
    void finish() override { discard(); }
    virtual void discard() noexcept = 0;
};

class RandomSortingFilter : public SortingFilter
{
public:
    RandomSortingFilter() = default;
    RandomSortingFilter(const RandomSortingFilter&) = delete;
    RandomSortingFilter& operator=(const RandomSortingFilter&) = delete;
    /** Releases the states of successors still buffered. */
    ~RandomSortingFilter() override;

    bool put(Successor* item) override;
    /** Shuffles, hands every buffered successor on and answers true. */
    bool after(bool answer) override;
    size_t size() const noexcept override { return buffer.size(); }
    void discard() noexcept override;

private:
    std::vector<Successor> buffer;
};

class CostSortingFilter : public SortingFilter
{
public:
    CostSortingFilter() = default;
    CostSortingFilter(const CostSortingFilter&) = delete;
    CostSortingFilter& operator=(const CostSortingFilter&) = delete;
    /** Releases the states of successors still buffered. */
    ~CostSortingFilter() override;

    /** "verifier:PRUNING": the cost function (the value is the function itself; null for none). */
    void setProperty(const char* key, void* value) override;
    /** Draws the tie (lrand48), computes the cost and buffers the item. Always true. */
    bool put(Successor* item) override;
    /** Hands the buffered successors on from the largest (cost, tie) to the smallest and
     * answers its argument. */
    bool after(bool answer) override;
    size_t size() const noexcept override { return buffer.size(); }
    void discard() noexcept override;

private:
    struct Entry
    {
        int32_t cost;
        int32_t tie;
        uint32_t arrival; ///< position in the batch: makes the order total, so runs repeat
        Successor successor;
    };
    std::vector<Entry> buffer;
    pipeline::StateFunction cost = nullptr;
};

