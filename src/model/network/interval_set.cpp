/*
 * Represents a set of int32_t values as sorted closed intervals with at least one missing value
 * between neighbours. insert establishes this form, and the constructor and unite build on it. The
 * queries depend on it: contains searches by bisection, while intersects and intersection walk two
 * lists side by side.
 */
#include "model/network/interval_set.h"

#include <algorithm>
#include <ostream>

IntervalSet::IntervalSet(std::initializer_list<Interval> list)
{
    for (const Interval& i : list)
        insert(i.lo, i.hi);
}

void IntervalSet::insert(int32_t lo, int32_t hi)
{
    if (hi < lo)
        return;
    // First interval whose low is greater than lo; q is the one before it.
    auto next = std::upper_bound(intervals.begin(), intervals.end(), lo,
                                 [](int32_t v, const Interval& i) { return v < i.lo; });
    auto widened = intervals.end();
    // Bounds are compared in 64 bits so that hi + 1 cannot overflow at INT32_MAX.
    if (next != intervals.begin() && int64_t{lo} <= int64_t{std::prev(next)->hi} + 1) {
        // Touching counts as overlap: with [1,3] stored, inserting 4 to 6 gives [1,6].
        widened = std::prev(next);
        widened->hi = std::max(widened->hi, hi);
    } else if (next != intervals.end() && int64_t{hi} + 1 >= int64_t{next->lo}) {
        widened = next;
        widened->lo = lo;
        widened->hi = std::max(widened->hi, hi);
    } else {
        intervals.insert(next, Interval{lo, hi});
        return;
    }
    // The wider interval may now reach later ones: inserting 3 to 8 into [1,2], [5,6], [9,9] first
    // gives [1,8], then absorbs both others and ends as [1,9].
    auto absorbed = std::next(widened);
    while (absorbed != intervals.end() && int64_t{absorbed->lo} <= int64_t{widened->hi} + 1) {
        widened->hi = std::max(widened->hi, absorbed->hi);
        ++absorbed;
    }
    intervals.erase(std::next(widened), absorbed);
}

bool IntervalSet::contains(int32_t v) const noexcept
{
    auto next = std::upper_bound(intervals.begin(), intervals.end(), v,
                                 [](int32_t x, const Interval& i) { return x < i.lo; });
    // Without an interval starting at or below v, the first test stops std::prev from stepping
    // before the beginning.
    return next != intervals.begin() && v <= std::prev(next)->hi;
}

bool IntervalSet::intersects(const IntervalSet& other) const noexcept
{
    auto a = intervals.begin();
    auto b = other.intervals.begin();
    while (a != intervals.end() && b != other.intervals.end()) {
        if (std::max(a->lo, b->lo) <= std::min(a->hi, b->hi))
            return true;
        // The interval that ends first cannot meet anything later in the other list, so it can be
        // dropped.
        if (a->hi < b->hi)
            ++a;
        else
            ++b;
    }
    return false;
}

IntervalSet IntervalSet::intersection(const IntervalSet& other) const
{
    IntervalSet result;
    auto a = intervals.begin();
    auto b = other.intervals.begin();
    while (a != intervals.end() && b != other.intervals.end()) {
        int32_t lo = std::max(a->lo, b->lo);
        int32_t hi = std::min(a->hi, b->hi);
        // Pieces arise in ascending order and keep a gap between them, so they are appended
        // without insert.
        if (lo <= hi)
            result.intervals.push_back(Interval{lo, hi});
        // Advance the list whose interval ends first; on equal ends the second.
        if (a->hi < b->hi)
            ++a;
        else
            ++b;
    }
    return result;
}

void IntervalSet::unite(const IntervalSet& other)
{
    // Inserting while looping over the same vector could invalidate the loop's iterators, and a
    // union with itself changes nothing.
    if (&other == this)
        return;
    for (const Interval& i : other.intervals)
        insert(i.lo, i.hi);
}

std::ostream& operator<<(std::ostream& out, const IntervalSet& set)
{
    out << '{';
    const char* sep = "";
    for (const auto& i : set) {
        out << sep << '[' << i.lo << ',' << i.hi << ']';
        sep = ", ";
    }
    return out << '}';
}
