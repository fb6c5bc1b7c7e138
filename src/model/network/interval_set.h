#pragma once
// IntervalSet: a set of int32 indices (variable-table indices, clock indices,
// process indices, channel values) kept as closed intervals [lo, hi] sorted by
// lo, pairwise disjoint and never adjacent (hi + 1 < next lo). Small sets of
// long runs are the common case: a process's own variables, the clocks of a
// guard, the values a synchronisation can take.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

class IntervalSet
{
public:
    /** One closed interval [lo, hi]. */
    struct Interval
    {
        int32_t lo; ///< least member
        int32_t hi; ///< greatest member (hi >= lo)
        friend bool operator==(const Interval&, const Interval&) = default;
    };

    IntervalSet() = default;
    /** The set of the listed intervals, inserted one by one. */
    IntervalSet(std::initializer_list<Interval> intervals);

    /** Adds [lo, hi], widening or joining neighbours; nothing when hi < lo. */
    void insert(int32_t lo, int32_t hi);
    /** Adds the single index v. */
    void insert(int32_t v) { insert(v, v); }
    /** True when v is a member (bisection on the lows). */
    bool contains(int32_t v) const noexcept;
    /** True when the two sets share a member. */
    bool intersects(const IntervalSet& other) const noexcept;
    /** Every non-empty [max lo, min hi] of overlapping intervals, in order. */
    IntervalSet intersection(const IntervalSet& other) const;
    /** Adds every member of other (other is unchanged). */
    void unite(const IntervalSet& other);

    bool empty() const noexcept { return intervals.empty(); }
    void clear() noexcept { intervals.clear(); }
    /** Number of intervals (not of members). */
    size_t intervalCount() const noexcept { return intervals.size(); }
    const std::vector<Interval>& getIntervals() const noexcept { return intervals; }
    std::vector<Interval>::const_iterator begin() const noexcept { return intervals.begin(); }
    std::vector<Interval>::const_iterator end() const noexcept { return intervals.end(); }

    friend bool operator==(const IntervalSet&, const IntervalSet&) = default;

private:
    std::vector<Interval> intervals; ///< sorted, disjoint, non-adjacent
};

/** Writes the set as "{[lo,hi], ...}" (for test failures and debug output). */
std::ostream& operator<<(std::ostream& out, const IntervalSet& set);
